/*
 * Turns directive text into a filter and places it in front of the terminal sink of the process's
 * default logger. Parsing does the ordering work once, so that judging an event is a walk to the
 * first directive that matches. Start-up must call install_logging before other code clones the
 * default logger, since a clone keeps the sinks it was made with.
 */
#include "app/logging.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "core/os/env.hpp"
#include "core/model/json_write.hpp"
#include "core/text/ascii.hpp"

namespace vennart {

namespace {

// Digits run from quiet to verbose, 0 for off up to 5 for trace, which is the reverse of spdlog's
// own numbering; hence the table. Names match in any ASCII case.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') {
        static constexpr spdlog::level::level_enum by_number[] = {spdlog::level::off,   spdlog::level::err,
                                                                  spdlog::level::warn,  spdlog::level::info,
                                                                  spdlog::level::debug, spdlog::level::trace};
        return by_number[text[0] - '0'];
    }
    const std::string lower = ascii_lowercase(text);
    if (lower == "trace") return spdlog::level::trace;
    if (lower == "debug") return spdlog::level::debug;
    if (lower == "info") return spdlog::level::info;
    if (lower == "warn") return spdlog::level::warn;
    if (lower == "error") return spdlog::level::err;
    if (lower == "off") return spdlog::level::off;
    return std::nullopt;
}

// Letters, digits, '_', ':' and '-', as module paths are written; other non-ASCII letters pass as well.
bool valid_target(std::string_view target) {
    if (target.empty()) return false;
    return std::all_of(target.begin(), target.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == ':' || c == '-';
    });
}

// Passes an event on to the terminal sink only when the filter allows its target and level.
class FilterSink final : public spdlog::sinks::sink {
  public:
    FilterSink(LogFilter filter, std::shared_ptr<spdlog::sinks::sink> inner)
        : filter_(std::move(filter)), inner_(std::move(inner)) {}

    // The logger's name serves as the event's target. It is a view with a length, not a terminated
    // string.
    void log(const spdlog::details::log_msg& msg) override {
        if (filter_.enabled(std::string_view(msg.logger_name.data(), msg.logger_name.size()), msg.level)) {
            inner_->log(msg);
        }
    }
    void flush() override { inner_->flush(); }
    void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
    // This sink formats nothing itself, so pattern and formatter must reach the inner one to have
    // an effect.
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        inner_->set_formatter(std::move(formatter));
    }

  private:
    // Never changed after construction, so several threads can consult it without a lock; the
    // terminal sink does its own locking.
    const LogFilter filter_;
    std::shared_ptr<spdlog::sinks::sink> inner_;
};

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
    LogFilter filter;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        if (!item.empty()) {
            const auto eq = item.find('=');
            if (eq == std::string_view::npos) {
                // A lone word is tried as a level first. A target that is itself called "debug"
                // therefore has to be written "debug=trace".
                if (auto level = parse_level(item)) {
                    filter.directives_.push_back({"", *level});
                } else if (valid_target(item)) {
                    filter.directives_.push_back({std::string(item), spdlog::level::trace});
                } else {
                    return std::nullopt;
                }
            } else {
                const std::string_view target = item.substr(0, eq);
                const std::string_view level_text = item.substr(eq + 1);
                // An empty target fails here, so "=info" refuses the whole text; a bare level is
                // the way to address every target.
                if (!valid_target(target)) return std::nullopt;
                // "target=" with nothing after it means all levels, the same as "target" alone.
                auto level =
                    level_text.empty() ? std::optional(spdlog::level::trace) : parse_level(level_text);
                if (!level) return std::nullopt;
                filter.directives_.push_back({std::string(target), *level});
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Among directives of equal specificity the later one wins, as it was written last.
    std::reverse(filter.directives_.begin(), filter.directives_.end());
    // The sort must be stable to keep the reversed order among equals: "a=info,warn,a=debug" ends
    // as a=debug, a=info, warn, and the first one decides for a.
    std::stable_sort(
        filter.directives_.begin(), filter.directives_.end(),
        [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    return filter;
}

LogFilter LogFilter::from_env_value(const char* value) {
    if (value != nullptr && is_valid_utf8(value)) {
        if (auto parsed = parse(value)) return std::move(*parsed);
    }
    // Dereferenced without a check, so the default directives must parse.
    return *parse(kDefaultLogDirectives);
}

// The first matching directive decides alone, even when a later one would differ. With
// "qorvex=info,warn", an info event of qorvex_lib passes although the bare level asks for warn.
// The prefix is compared as plain text, without regard to where a name part ends.
bool LogFilter::enabled(std::string_view target, spdlog::level::level_enum level) const {
    // Off is spdlog's highest value, so without this test the cap below would let such an event
    // pass as an error.
    if (level == spdlog::level::off) return false;
    for (const Directive& d : directives_) {
        if (!target.starts_with(d.target)) continue;
        if (d.level == spdlog::level::off) return false;
        // spdlog's critical counts as error.
        return std::min(level, spdlog::level::err) >= d.level;
    }
    return false;
}

void install_logging() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        auto filter = LogFilter::from_env_value(std::getenv("VENNART_LOG"));
        const auto no_color = env_text("NO_COLOR");
        // Colour is forced on rather than detected, so it also appears when output goes to a file
        // or pipe.
        auto terminal = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
            no_color && !no_color->empty() ? spdlog::color_mode::never : spdlog::color_mode::always);
        auto sink = std::make_shared<FilterSink>(std::move(filter), std::move(terminal));
        // The Z in the pattern is literal text, true only because the time type is UTC. The %^ and
        // %$ marks limit the colour to the level.
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v",
                                                                        spdlog::pattern_time_type::utc));
        auto logger = std::make_shared<spdlog::logger>(kAppLogTarget, std::move(sink));
        // The sink decides; the logger itself lets everything through to it.
        logger->set_level(spdlog::level::trace);
        // Flushing after each event keeps the last lines even when the process ends through _exit,
        // which flushes no stdio buffers.
        logger->flush_on(spdlog::level::trace);
        spdlog::set_default_logger(std::move(logger));
    });
}

// Until install_logging has run this is spdlog's own default logger, without the filter.
std::shared_ptr<spdlog::logger> app_log() {
    return spdlog::default_logger();
}

}  // namespace vennart
