// captool's reference texts, made from the command table and the CLI11 definitions so that
// they cannot drift from the program: the overview of `captool --help`, the man page and the
// bash completion script (both written at build time by `captool --man` and
// `captool --bash-completion`, and installed).
#pragma once
#include <CLI/CLI.hpp>

#include <string>

namespace captool {

std::string overview_text();
// text with every non-empty line indented by two spaces.
std::string indented(const std::string &text);
std::string man_page(const CLI::App &app);
std::string bash_completion(const CLI::App &app);

}  // namespace captool
