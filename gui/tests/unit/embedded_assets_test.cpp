/*
 * Checks the files served from the embedded page against the front-end files in the source tree.
 * An asset's bytes must equal the file on disk and its MIME type must follow its extension, and a
 * path that is not an embedded name is not served. A damaged entry must throw when read. The rest
 * checks the app context's single main window: its label, title and sizes, the content security
 * policy's length, and the PNG header of its icon.
 */
#include "tallomir_context.h"
#include "embedded_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tallomir {
namespace {

// Binary mode keeps the bytes exactly as stored, so the comparison with the embedded copy is byte
// for byte.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(EmbeddedPageTest, ServesTheFrontEndFilesAsTheyAreInTheTree) {
    const shell::EmbeddedAssets assets(embedded_page_files());
    const std::vector<std::pair<std::string, std::string>> files = {
        {"index.html", "text/html"}, {"main.js", "text/javascript"}, {"styles.css", "text/css"}};
    for (const auto& [name, mime] : files) {
        const auto path = std::filesystem::path(TALLOMIR_FRONTEND_DIR) / name;
        if (!std::filesystem::exists(path)) continue;  // not in the tree yet
        const auto asset = assets.get("/" + name);
        ASSERT_TRUE(asset.has_value()) << name;
        EXPECT_EQ(asset->bytes, read_file(path)) << name;
        EXPECT_EQ(asset->mime_type, mime);
    }
    // "/" is the page; a query or fragment does not matter; anything else is not there.
    EXPECT_EQ(assets.get("/")->bytes, assets.get("/index.html?x=1#top")->bytes);
    // A path with ".." is not resolved against the tree, so it is simply absent.
    EXPECT_FALSE(assets.get("/../index.html").has_value());
    EXPECT_FALSE(assets.get("/secret.txt").has_value());
}

TEST(EmbeddedPageTest, DamagedStreamIsAnErrorNotGarbage) {
    const unsigned char junk[] = {1, 2, 3, 4};
    // The entry claims 100 bytes over a 4-byte buffer. `get` must throw rather than return a
    // result.
    const shell::EmbeddedFile files[] = {{"/x.js", junk, 100}};
    EXPECT_THROW(shell::EmbeddedAssets(files).get("/x.js"), std::runtime_error);
}

TEST(AppContextTest, OneMainWindowWithTheIconAndThePolicy) {
    const shell::AppContext context = build_app_context();
    ASSERT_EQ(context.windows.size(), 1u);
    const auto& main = context.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "tallomir");
    EXPECT_EQ(main.size.width, 1100);
    EXPECT_EQ(main.size.height, 680);
    EXPECT_EQ(main.min_size->width, 900);
    EXPECT_EQ(main.min_size->height, 500);
    EXPECT_FALSE(main.max_size.has_value());
    EXPECT_EQ(context.security.content_security_policy.size(), 53u);
    // The window icon is a 32 x 32 PNG.
    ASSERT_GT(main.icon_png.size(), 24u);
    // A PNG signature is byte 0x89 followed by "PNG", so the three characters from offset 1
    // identify the format.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(main.icon_png.data()) + 1, 3), "PNG");
    EXPECT_EQ(main.icon_png[19], 32);  // width, low byte of the IHDR field
    EXPECT_EQ(main.icon_png[23], 32);  // height
}

}  // namespace
}  // namespace tallomir
