// Command lines, read the same way by every program of ours: CLI11 apps
// (options as `--opt value` or `--opt=value`, commands as subcommands), a
// usage text of the program's own for -h/--help, and one form for every
// refusal: a line "PROGRAM: what is wrong" on stderr and exit status 2.
//
//   CLI::App app{"", "tool"};
//   app.add_option("--frames", frames)->transform(cli::count(1, 100, "a count from 1 to 100"));
//   if (const int status = cli::parse(app, argc, argv, kUsage); status != cli::kGoOn) return status;
#pragma once
#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cli {

// parse()'s answer when the program goes on with what was parsed.
constexpr int kGoOn = -1;

// Parses argv[1..] into `app` and its commands. Returns kGoOn, or the exit
// status to end with: 0 after -h/--help anywhere on the line (the usage on
// stdout), 2 after a refused command line (one line on stderr; a program
// with commands given none prints the usage there instead). Every option that
// takes a value refuses an empty one; options may not repeat unless they
// collect a list, and take one value each time they are given (unless set to
// take more); an unknown option or a surplus argument is refused.
int parse(CLI::App& app, int argc, const char* const* argv, const std::string& usage);

// A refusal after parsing, in the same form: "PROGRAM: message" on stderr.
// Returns 2.
int refuse(const CLI::App& app, const std::string& message);
// The words of a refused value: "NAME wants WHAT, got 'VALUE'".
std::string wants(const std::string& name, const std::string& what, const std::string& value);

// Value checks, in one wording: each refuses with "NAME wants WHAT, got
// 'VALUE'" (and an empty value with "NAME needs a value"). Use them with
// ->transform(), as they may rewrite the value for its conversion.

// A whole number from lo to hi, written as numbers are (1e3 and 1000.0 are
// 1000; leading zeros are no octal): rewritten in plain decimal digits.
CLI::Validator count(int64_t lo, int64_t hi, const std::string& what);
// A finite number for which `ok` holds.
CLI::Validator number(std::function<bool(double)> ok, const std::string& what);
// One of the words given (as written).
CLI::Validator oneOf(std::vector<std::string> words, const std::string& what);
// Any text for which `ok` holds.
CLI::Validator text(std::function<bool(const std::string&)> ok, const std::string& what);
// WxH with each side from lo to hi (read it with splitSize()).
CLI::Validator size(int lo, int hi);
bool splitSize(const std::string& text, int& width, int& height);

// --max-pixels: the pixel budget of every program that reads pictures or
// clips, a whole count from 1 to 10^12 (1e8 reads as users write it).
CLI::Validator maxPixels();

}  // namespace cli
