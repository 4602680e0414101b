#pragma once
// Files compressed into the program at build time (Brotli) and decompressed when served.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallomir::shell {

struct EmbeddedFile {
    std::string_view path;                     // with a leading slash, e.g. "/index.html"
    std::span<const unsigned char> compressed;  // Brotli stream
    std::size_t size;                          // size when decompressed
};

struct Asset {
    std::string bytes;
    std::string mime_type;
};

class EmbeddedAssets {
public:
    EmbeddedAssets() = default;
    explicit EmbeddedAssets(std::span<const EmbeddedFile> files) : files_(files) {}

    // The file at `path` ("/" means "/index.html"; a query or fragment is ignored), or none.
    // Throws std::runtime_error when the stored stream is damaged.
    std::optional<Asset> get(std::string_view path) const;

    std::span<const EmbeddedFile> files() const { return files_; }

private:
    std::span<const EmbeddedFile> files_;
};

std::string mime_type_for(std::string_view path);
std::string brotli_decompress(std::span<const unsigned char> compressed, std::size_t size);

}  // namespace tallomir::shell
