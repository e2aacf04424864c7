#include "cli/cli.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli {

namespace {

// The program's name, from the app of any of its commands.
std::string programOf(const CLI::App& app) {
  const CLI::App* a = &app;
  while (a->get_parent()) a = a->get_parent();
  return a->get_name();
}

void forEachApp(CLI::App& app, const std::function<void(CLI::App&)>& f) {
  f(app);
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) forEachApp(*sub, f);
}

// The command being parsed: the deepest one given.
const CLI::App& deepest(const CLI::App& app) {
  for (const CLI::App* sub : app.get_subcommands())
    if (sub) return deepest(*sub);
  return app;
}

// " for COMMAND" when a program's command was given.
std::string forCommand(const CLI::App& app) { return app.get_parent() ? " for " + app.get_name() : std::string(); }

bool looksLikeOption(const std::string& a) {
  if (a.size() < 2 || a[0] != '-') return false;
  char* end = nullptr;
  std::strtod(a.c_str(), &end);
  return *end != '\0';  // "-1" is a value, not an option
}

// CLI11's messages start "NAME: "; ours read "NAME wants ...".
std::string nameAndText(const std::string& what, const std::string& fallback) {
  const size_t colon = what.find(": ");
  if (colon == std::string::npos) return what;
  const std::string name = what.substr(0, colon), rest = what.substr(colon + 2);
  if (rest.rfind("wants ", 0) == 0 || rest.rfind("needs ", 0) == 0) return name + " " + rest;
  return fallback.empty() ? what : name + " " + fallback;
}

// One line for any refusal CLI11 raises.
std::string describe(const CLI::ParseError& e, const CLI::App& app) {
  const std::string what = e.what();
  if (dynamic_cast<const CLI::ValidationError*>(&e)) return nameAndText(what, "");
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
    // "NAME: At Most 1 required but received 2", or a value missing.
    const size_t colon = what.find(": ");
    const bool repeated = colon != std::string::npos && what.compare(colon, 10, ": At Most ") == 0;
    return nameAndText(what, repeated ? "given more than once" : "needs a value");
  }
  if (dynamic_cast<const CLI::RequiresError*>(&e)) {
    const size_t at = what.find(" requires ");
    if (at != std::string::npos) return what.substr(0, at) + " needs " + what.substr(at + 10);
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&e)) {
    const size_t at = what.find(" excludes ");
    if (at != std::string::npos) return what.substr(0, at) + " or " + what.substr(at + 10) + ", not both";
  }
  if (dynamic_cast<const CLI::RequiredError*>(&e)) {
    const CLI::App& command = deepest(app);
    const size_t at = what.find(" is required");
    if (at != std::string::npos && what.find("ubcommand") == std::string::npos)
      return command.get_parent() ? command.get_name() + " needs " + what.substr(0, at)
                                  : what.substr(0, at) + " is required";
  }
  if (dynamic_cast<const CLI::ConversionError*>(&e)) {
    // "Could not convert: NAME = VALUE"
    const size_t colon = what.find(": "), eq = what.find(" = ");
    if (colon != std::string::npos && eq != std::string::npos && eq > colon)
      return what.substr(colon + 2, eq - colon - 2) + " cannot take '" + what.substr(eq + 3) + "'";
  }
  return what;
}

// What is left over after parsing: the first unknown option or surplus
// argument, or "" when there is none.
std::string leftOver(const CLI::App& app) {
  const CLI::App& command = deepest(app);
  for (const CLI::App* a = &command; a; a = a->get_parent()) {
    const std::vector<std::string> rest = a->remaining(false);
    if (rest.empty() || a->get_prefix_command()) continue;  // a prefix command reads its own
    const std::string& first = rest.front();
    if (looksLikeOption(first)) return "unknown option " + first.substr(0, first.find('=')) + forCommand(command);
    if (!app.get_subcommands({}).empty() && app.get_subcommands().empty()) return "unknown command '" + first + "'";
    return "unexpected argument '" + first + "'" + forCommand(command);
  }
  return "";
}

bool wantsHelp(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--")) return false;
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
  }
  return false;
}

std::string got(const std::string& what, const std::string& value) { return "wants " + what + ", got '" + value + "'"; }

// A check written once: the empty value first, then `ok`.
CLI::Validator checked(std::function<std::string(std::string&)> f, const std::string& what) {
  return CLI::Validator([f = std::move(f)](std::string& v) { return v.empty() ? std::string("needs a value") : f(v); },
                        what);
}

}  // namespace

int parse(CLI::App& app, int argc, const char* const* argv, const std::string& usage) {
  if (wantsHelp(argc, argv)) {
    std::fputs(usage.c_str(), stdout);
    return 0;
  }
  const bool hasCommands = !app.get_subcommands({}).empty();
  if (hasCommands && argc < 2) {
    std::fputs(usage.c_str(), stderr);
    return 2;
  }
  const CLI::Validator nonEmpty = checked([](std::string&) { return std::string(); }, "");
  forEachApp(app, [&](CLI::App& a) {
    a.set_help_flag();
    a.allow_extras();  // left-overs are refused below, in our words
    // Options start with a dash on every system: "/path" is an argument, also
    // on Windows (where CLI11 would take it for an option).
    a.allow_windows_style_options(false);
    if (a.get_subcommands({}).size()) a.require_subcommand(1);
    for (CLI::Option* o : a.get_options()) {
      if (o->get_expected_max() == 0) continue;  // a flag
      o->check(nonEmpty);
      // One value per occurrence, as for any other option: a list option
      // must not swallow the arguments after it.
      if (!o->get_positional()) o->allow_extra_args(false);
    }
  });
  std::string refusal;
  try {
    app.parse(argc, argv);
    refusal = leftOver(app);
  } catch (const CLI::ParseError& e) {
    // An unknown option or surplus argument is named first, as it may be
    // why a value or a required argument seems to be missing.
    refusal = leftOver(app);
    if (refusal.empty()) refusal = describe(e, app);
    if (refusal == "A subcommand is required") refusal = "no command given";
  }
  if (refusal.empty()) return kGoOn;
  return refuse(app, refusal);
}

std::string wants(const std::string& name, const std::string& what, const std::string& value) {
  return name + " " + got(what, value);
}

int refuse(const CLI::App& app, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", programOf(app).c_str(), message.c_str());
  return 2;
}

CLI::Validator count(int64_t lo, int64_t hi, const std::string& what) {
  return checked(
      [=](std::string& v) {
        // As a number, so that 1e8 reads as users write large counts.
        char* end = nullptr;
        const double d = std::strtod(v.c_str(), &end);
        if (*end != '\0' || !std::isfinite(d) || d != std::floor(d) || d < double(lo) || d > double(hi))
          return got(what, v);
        v = std::to_string(static_cast<long long>(d));
        return std::string();
      },
      what);
}

CLI::Validator number(std::function<bool(double)> ok, const std::string& what) {
  return checked(
      [=](std::string& v) {
        char* end = nullptr;
        const double d = std::strtod(v.c_str(), &end);
        return *end == '\0' && std::isfinite(d) && ok(d) ? std::string() : got(what, v);
      },
      what);
}

CLI::Validator oneOf(std::vector<std::string> words, const std::string& what) {
  return checked(
      [=](std::string& v) {
        for (const std::string& w : words)
          if (v == w) return std::string();
        return got(what, v);
      },
      what);
}

CLI::Validator text(std::function<bool(const std::string&)> ok, const std::string& what) {
  return checked([=](std::string& v) { return ok(v) ? std::string() : got(what, v); }, what);
}

bool splitSize(const std::string& text, int& width, int& height) {
  const size_t x = text.find('x');
  if (x == std::string::npos || x == 0 || x + 1 == text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != x && (text[i] < '0' || text[i] > '9')) return false;
  if (x > 9 || text.size() - x - 1 > 9) return false;
  width = std::atoi(text.substr(0, x).c_str());
  height = std::atoi(text.substr(x + 1).c_str());
  return true;
}

CLI::Validator size(int lo, int hi) {
  const std::string what = "WxH with sizes from " + std::to_string(lo) + " to " + std::to_string(hi);
  return text(
      [=](const std::string& v) {
        int w = 0, h = 0;
        return splitSize(v, w, h) && w >= lo && h >= lo && w <= hi && h <= hi;
      },
      what);
}

CLI::Validator maxPixels() { return count(1, 1000000000000, "a pixel count from 1 to 10^12"); }

}  // namespace cli
