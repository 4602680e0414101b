/*
 * Serves files embedded at build time by request path: get strips any query or fragment, treats an
 * empty path or "/" as "/index.html", finds the entry with that exact path, then decompresses its
 * Brotli stream and adds a MIME type chosen by extension.
 */
#include "shell/embedded_assets.h"

#include <brotli/decode.h>

#include <stdexcept>

namespace tallomir::shell {

std::string mime_type_for(std::string_view path) {
    auto ends_with = [&](std::string_view suffix) { return path.ends_with(suffix); };
    if (ends_with(".html")) return "text/html";
    if (ends_with(".js")) return "text/javascript";
    if (ends_with(".css")) return "text/css";
    if (ends_with(".json")) return "application/json";
    if (ends_with(".png")) return "image/png";
    if (ends_with(".svg")) return "image/svg+xml";
    if (ends_with(".ico")) return "image/x-icon";
    return "application/octet-stream";
}

std::string brotli_decompress(std::span<const unsigned char> compressed, std::size_t size) {
    std::string out(size, '\0');
    std::size_t out_size = size;
    const auto result = BrotliDecoderDecompress(compressed.size(), compressed.data(), &out_size,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    // The output buffer holds exactly `size` bytes, so a stream that decodes to another length
    // counts as damaged, the same as a decoder error.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != size) {
        throw std::runtime_error("damaged embedded file");
    }
    return out;
}

std::optional<Asset> EmbeddedAssets::get(std::string_view path) const {
    // For example, "/app.js?v=2#top" becomes "/app.js"; with no '?' or '#', find gives npos and
    // the whole path stays.
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path == "/") path = "/index.html";
    for (const EmbeddedFile& file : files_) {
        if (file.path == path) return Asset{brotli_decompress(file.compressed, file.size), mime_type_for(path)};
    }
    return std::nullopt;
}

}  // namespace tallomir::shell
