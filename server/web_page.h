// The page the web listener serves at "/": server/web/index.html with its
// script play.js and the pinned xterm.js (server/web/xterm/), built into the
// program (cmake/embed_web.cmake writes them into a source file), so a sysop
// installs nothing more and no file is read while serving.
#ifndef QUENDERBY_SERVER_WEB_PAGE_H_
#define QUENDERBY_SERVER_WEB_PAGE_H_

#include <string_view>

namespace quenderby::server {

struct WebAsset {
  std::string_view path;  // "/", "/play.js", ...
  std::string_view content_type;
  std::string_view body;
};

// The file served at that path (without its query), or nullptr.
const WebAsset* FindWebAsset(std::string_view path);

}  // namespace quenderby::server

#endif  // QUENDERBY_SERVER_WEB_PAGE_H_
