// The project page template, embedded into the program at build time from page.html.j2.
#pragma once

#include <string_view>

namespace kestrow::page {

// The whole template text, UTF-8, as it stands in src/page/page.html.j2.
std::string_view template_source();

}  // namespace kestrow::page
