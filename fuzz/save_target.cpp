// fltSave of a generated bitmap into a file made from the input: mostly as a
// page of a CAT file, appended, inserted or in place of a page. Six control
// bytes choose the save; the rest is the file as it was before (when the
// input ends there, no file at all, or an empty one if the first byte's top
// bit asks for it). The page byte also picks a size of read pieces; reads in
// pieces and every kernel set must write the same bytes, and what was saved
// must read back.
#include "fuzz/fuzz_host.h"
#include "host/formats.h"
#include "host/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::InputReader in(data, size);
    const uint8_t how = in.byte(), placement = in.byte(), page = in.byte(), bits = in.byte(),
                  width = in.byte(), height = in.byte();
    static const int32_t formats[8] = {FILE_ILBM_CAT_RLE, FILE_ILBM_CAT_RAW, FILE_ILBM_CAT_RLE, FILE_ILBM_CAT_RAW,
                                       FILE_ILBM_CAT_RLE, FILE_ILBM_RLE, FILE_ILBM_RAW, 5};
    static const uint32_t depths[16] = {1, 2, 3, 4, 5, 6, 7, 8, 24, 24, 1, 8, 4, 0, 9, 32};

    fuzzing::SavePlan plan;
    plan.formatCode = formats[how & 7];
    plan.requestFlags = (placement & 0x10) ? host::SAVE_APPEND_ONLY : 0;
    plan.optionFlags = ((placement & 1) ? host::SAVE_PAGE_REPLACE : 0) | ((placement & 2) ? host::SAVE_PAGE_INSERT : 0);
    plan.pageNumber = int32_t(fuzzing::pageNumberFrom(page));
    plan.bitsPerPixel = depths[bits & 15];
    plan.width = (placement & 0x80) ? 0x7FF0u + (width & 0x1F) : width;  // now and then at the largest sides
    plan.height = (placement & 0x60) == 0x60 ? 0x7FF0u + (height & 0x1F) : (height & 0x3F);
    plan.bottomUp = how & 0x40;  // a bit of its own, so that every format meets both row orders
    plan.seed = uint32_t(how) << 8 | bits;

    fuzzing::Files files;
    const fuzzing::Bytes before = in.rest();
    if (!before.empty() || (how & 0x80)) files.put("pages.iff", before);
    // Big pictures cost time without reaching new code: the other side stays
    // small.
    if (placement & 0x80) plan.height &= 1;
    if ((placement & 0x60) == 0x60) plan.width &= 1;
    const int32_t piece = fuzzing::readPieceFrom(page >> 4);
    if (fuzzing::saveEveryWay(files, "pages.iff", plan, piece) == FLT_SUCCESS && plan.width * plan.height < 4096)
        fuzzing::readBack(files, "pages.iff");
    return 0;
}
