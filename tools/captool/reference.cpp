/*
 * Builds the man page and the bash completion script as strings; nothing is written out here. Both
 * walk the table from commands() in its order and look up the subcommand of the same name in the
 * CLI::App for its options, so the app must be fully set up first. Table and option texts pass
 * through roff on their way into the man page, while the completion script takes names as they
 * are.
 */
#include "reference.h"

#include "cli.h"

namespace captool {
namespace {

// Text as roff reads it: backslashes doubled, a leading dot or quote escaped, hyphens kept.
std::string roff(const std::string &text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    // Roff would take such a line for a request. The zero-width \& in front hides that, so ".cap"
    // at the start of a line becomes "\&.cap" and prints unchanged.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
    line_start = c == '\n';
  }
  return out;
}

// The options a subcommand defines, as they are typed (help included).
std::vector<std::string> option_names(const CLI::App &sub) {
  std::vector<std::string> names;
  for (const CLI::Option *opt : sub.get_options()) {
    // An option with a positional name is not typed with dashes, so it is not offered.
    if (opt->get_positional()) continue;
    for (const std::string &n : opt->get_lnames()) names.push_back("--" + n);
    for (const std::string &n : opt->get_snames()) names.push_back("-" + n);
  }
  return names;
}

// Short names come before long ones, then the value's type: "-o, --out TEXT" for names o and out.
// A flag has type size 0 and shows no type; a positional shows its bare name.
std::string option_line(const CLI::Option *opt) {
  std::string names;
  for (const std::string &n : opt->get_snames()) names += (names.empty() ? "-" : ", -") + n;
  for (const std::string &n : opt->get_lnames()) names += (names.empty() ? "--" : ", --") + n;
  if (opt->get_positional()) names = opt->get_name();
  std::string type = opt->get_type_name();
  if (!opt->get_positional() && opt->get_type_size() != 0 && !type.empty()) names += " " + type;
  return names;
}

}  // namespace

std::string man_page(const CLI::App &app) {
  std::string out;
  out += ".TH CAPTOOL 1 \"\" \"capsupport " CAPSUPPORT_VERSION "\" \"User Commands\"\n";
  out += ".SH NAME\ncaptool \\- create, inspect, convert and edit capture libraries, and run the demonstration\n";
  out += ".SH SYNOPSIS\n.B captool\n.I COMMAND\n[\\fIARGS\\fR...]\n.br\n.B captool\n\\-\\-help | \\-\\-version\n";
  out += ".SH DESCRIPTION\n";
  out += "captool works on capture library files (.cap) through the capsupport library, as the "
         "application does, and runs the whole system on synthetic cameras (captool demo). "
         "Options may be given as \\fB\\-\\-name value\\fR or \\fB\\-\\-name=value\\fR; "
         "\\fB\\-\\-\\fR ends the options. Every command takes \\fB\\-h\\fR, \\fB\\-\\-help\\fR.\n";
  out += ".SH COMMANDS\n";
  for (const Command &c : commands()) {
    // get_subcommand throws when the app has no subcommand of this name, so each table entry must
    // be registered.
    const CLI::App *sub = app.get_subcommand(c.name);
    // usage and details must end in a newline, because .fi is a request only at the start of a
    // line. The summary gets its full stop here.
    out += ".SS " + roff(c.name) + "\n" + roff(c.summary) + ".\n.PP\n.nf\n" + roff(c.usage) + ".fi\n.PP\n.nf\n" +
           roff(c.details) + ".fi\n";
    for (const CLI::Option *opt : sub->get_options()) {
      if (opt->get_lnames().size() == 1 && opt->get_lnames()[0] == "help") continue;
      // CLI11 hides an option by an empty group. option_names makes no such test, so the
      // completion script still offers it.
      if (opt->get_group().empty()) continue;
      out += ".TP\n.B " + roff(option_line(opt)) + "\n" + roff(opt->get_description()) + "\n";
    }
  }
  out += ".SH EXIT STATUS\n.TP\n0\nsuccess\n.TP\n1\nfailure: one line on standard error names the file and "
         "what went wrong; stored libraries are left as they were\n.TP\n2\nusage error: the line names the "
         "option or argument\n.TP\n130\ninterrupted by SIGINT or SIGTERM\n";
  out += ".SH ENVIRONMENT\n.TP\n.B TMPDIR\nwhere the editor keeps its working copies\n.TP\n.B DISPLAY\n"
         "the X server captool view shows its window on\n";
  out += ".SH SEE ALSO\nThe README of capsupport and docs/cap-format.md.\n";
  return out;
}

std::string bash_completion(const CLI::App &app) {
  std::string names;
  std::string cases;
  for (const Command &c : commands()) {
    names += std::string(names.empty() ? "" : " ") + c.name;
    std::string opts;
    for (const std::string &n : option_names(*app.get_subcommand(c.name))) opts += (opts.empty() ? "" : " ") + n;
    // One case branch per command sets opts at completion time. The names go unescaped into shell
    // quotes, so they must hold no quotes or spaces.
    cases += "        " + std::string(c.name) + ") opts=\"" + opts + "\" ;;\n";
  }
  return "# bash completion for captool (made by captool --bash-completion)\n"
         "_captool()\n"
         "{\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} opts=\n"
         "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
         "        COMPREPLY=($(compgen -W \"" + names + " --help --version\" -- \"$cur\"))\n"
         "        return\n"
         "    fi\n"
         "    case ${COMP_WORDS[1]} in\n" + cases +
         "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
         "    else\n"
         "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "    fi\n"
         "}\n"
         "complete -o filenames -o bashdefault -F _captool captool\n";
}

}  // namespace captool
