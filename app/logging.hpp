// Logging: spdlog with a target filter of our own.
//
// An event's target is its logger's name: `qorvex_lib` (and `qorvex_lib::…`) for the application layer,
// `qorvex_core::<module>` for the data layer. Code anywhere gets a logger for its target with
//     static auto log = spdlog::default_logger()->clone("qorvex_core::conn");
// (after start-up has installed logging; the clone shares the filtered sink).
//
// The filter comes from VENNART_LOG: comma-separated directives `target=level`, `target` (all levels) or
// `level` (every target). An event passes when the most specific directive whose target is a prefix of
// the event's target (a bare level matching every target) allows its level; no matching directive, no
// event. The default "qorvex=info,warn" applies when the variable is unset, not UTF-8, or holds a directive
// that does not parse; an empty value is a filter without directives, which lets nothing through.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/logger.h>

namespace vennart {

inline constexpr std::string_view kDefaultLogDirectives = "qorvex=info,warn";
inline constexpr const char* kAppLogTarget = "qorvex_lib";

class LogFilter {
  public:
    // Nullopt when any directive does not parse. Empty items between commas are skipped.
    static std::optional<LogFilter> parse(std::string_view text);
    // The filter start-up uses for the variable's raw value (nullptr when unset).
    static LogFilter from_env_value(const char* value);

    bool enabled(std::string_view target, spdlog::level::level_enum level) const;

  private:
    struct Directive {
        std::string target;  // empty: every target
        spdlog::level::level_enum level;
    };
    // Most specific first: longer targets before shorter ones, the bare level last.
    std::vector<Directive> directives_;
};

// Installs the process's logging once (later calls change nothing): the filter from VENNART_LOG, lines to
// standard output with a UTC time stamp, level, target and message, coloured unless NO_COLOR is set to a
// non-empty UTF-8 value.
void install_logging();

// The application layer's logger (target `qorvex_lib`).
std::shared_ptr<spdlog::logger> app_log();

}  // namespace vennart
