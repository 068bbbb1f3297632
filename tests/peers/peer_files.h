// The peer fixtures: pictures written by ppmtoilbm, and ilbmtoppm's reading of them.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// Carries one line of the manifest to the tests, which build the names of the fixture files from
// `name` and pass them through peerPath to readWholeFile. A missing manifest or fixture throws, so
// it cannot pass for an empty one.
struct PeerPicture {
    std::string name;
    int width, height, planes;
    bool ham, compressed;
};

inline std::string peerPath(const std::string &file) { return std::string(TARNIX_PEER_DIR) + "/" + file; }

inline std::vector<PeerPicture> peerManifest() {
    std::ifstream in(peerPath("manifest"));
    if (!in) throw std::runtime_error("no peer manifest: run the peer_fixtures test first");
    std::vector<PeerPicture> out;
    PeerPicture p;
    int ham, compressed;
    // Fields are split at white space, so a name cannot hold a space. Reading ends at the first
    // incomplete or malformed entry, which is not added.
    while (in >> p.name >> p.width >> p.height >> p.planes >> ham >> compressed) {
        p.ham = ham != 0;
        p.compressed = compressed != 0;
        out.push_back(p);
    }
    return out;
}

inline std::vector<uint8_t> readWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace testing_support
