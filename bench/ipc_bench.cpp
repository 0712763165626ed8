// Benchmark client for a running `vennart --headless`: times result paging over one keep-alive IPC
// connection and prints one line per figure (`NAME MEDIAN_MS (min …, max …, …)`), which
// bench/query_paging.sh reads. Failures are reported on standard error; the exit code is 0 when every
// figure was measured, 1 when the program rejected a command, and 2 for anything else (bad arguments,
// no ready file, refused or broken connection).
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>

namespace vennart::bench {

namespace asio = boost::asio;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTokenHeader = "X-Vennart-Token";
// The largest row cap a request takes: without it a result stops at the default 100000 rows.
constexpr std::uint32_t kAllRows = 4294967295U;

enum class Exit { ok = 0, rejected = 1, failed = 2 };

struct Failure {
    Exit exit = Exit::failed;
    std::string message;
};

template <class T>
using Outcome = std::expected<T, Failure>;

std::unexpected<Failure> failed(std::string message) {
    return std::unexpected(Failure{Exit::failed, std::move(message)});
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Options {
    std::string ready_file;
    std::string connection_id;
    std::string mode = "query";
    std::string table = "t";
    std::string key = "id";
    // The identifier quote of the engine: '"' (standard) or '`' (MySQL).
    char quote = '"';
    std::uint32_t page_size = 1000;
    std::optional<std::uint64_t> rows;
    std::optional<std::uint64_t> position;
    int runs = 5;
    int scan_runs = 3;
    // keyset: pages walked; concurrent: statements at once and their text.
    std::uint64_t pages = 1000;
    std::uint64_t clients = 100;
    std::optional<std::string> sql;
};

struct ReadyFile {
    std::string port;
    std::string token;
    std::int64_t pid = 0;
};

Outcome<ReadyFile> read_ready_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return failed(fmt::format("cannot read the ready file {}", path));
    std::stringstream text;
    text << in.rdbuf();
    boost::system::error_code ec;
    const json::value v = json::parse(text.str(), ec);
    const json::object* o = ec ? nullptr : v.if_object();
    const json::value* port = o ? o->if_contains("port") : nullptr;
    const json::value* token = o ? o->if_contains("token") : nullptr;
    if (!port || !port->is_int64() || !token || !token->is_string()) {
        return failed(fmt::format("{} is not a ready file", path));
    }
    const json::value* pid = o->if_contains("pid");
    return ReadyFile{std::to_string(port->as_int64()), std::string(token->as_string()),
                     pid && pid->is_int64() ? pid->as_int64() : 0};
}

struct Answer {
    unsigned status = 0;
    std::string body;
};

// One HTTP/1.1 connection kept open across calls; a connection the server closes is opened again and
// counted, so that a host that drops keep-alive shows in the output instead of hiding in the figures.
//
// It reads as a client that cares about throughput does: into one large buffer, as much as the socket
// holds per read, and a call can be sent before the answer of the one before is looked at (send, then
// receive), so that the program works on the next page while the client parses the last.
class IpcClient {
  public:
    explicit IpcClient(ReadyFile ready) : ready_(std::move(ready)), socket_(io_), buffer_(kReadBytes) {}

    int connections_opened() const { return opened_; }
    std::int64_t pid() const { return ready_.pid; }
    // Time the client spent parsing answers, so that its own share of a figure can be told apart.
    double parse_ms = 0;

    Outcome<Answer> call(std::string_view command, const json::object& args) {
        if (auto sent = send(command, args); !sent) return std::unexpected(sent.error());
        return receive(command);
    }

    Outcome<void> send(std::string_view command, const json::object& args) {
        if (!connected_) {
            if (auto c = connect(); !c) return std::unexpected(c.error());
        }
        const std::string body = json::serialize(args);
        const std::string head = fmt::format(
            "POST /ipc/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}: {}\r\nContent-Type: application/json\r\n"
            "Content-Length: {}\r\n\r\n",
            command, ready_.port, kTokenHeader, ready_.token, body.size());
        boost::system::error_code ec;
        const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(body)};
        asio::write(socket_, parts, ec);
        if (ec) return failed(fmt::format("{}: sending failed: {}", command, ec.message()));
        return {};
    }

    // The answer of the oldest call sent and not yet received.
    Outcome<Answer> receive(std::string_view command) {
        std::size_t head_end = 0;
        while ((head_end = find_head_end()) == 0) {
            if (auto more = read_more(command); !more) return std::unexpected(more.error());
        }
        const std::string_view head(buffer_.data() + begin_, head_end - begin_);
        Answer answer;
        if (head.size() < 12 || !head.starts_with("HTTP/1.1 "))
            return failed(fmt::format("{}: not an HTTP answer", command));
        answer.status = static_cast<unsigned>(std::stoul(std::string(head.substr(9, 3))));
        const auto length = header_value(head, "content-length");
        if (!length) return failed(fmt::format("{}: the answer has no Content-Length", command));
        const std::size_t body_size = std::stoull(std::string(*length));
        const auto connection = header_value(head, "connection");
        const bool closes = connection && (*connection == "close" || *connection == "Close");
        while (end_ - head_end < body_size) {
            if (auto more = read_more(command); !more) return std::unexpected(more.error());
        }
        answer.body.assign(buffer_.data() + head_end, body_size);
        begin_ = head_end + body_size;
        if (begin_ == end_) begin_ = end_ = 0;
        if (closes) close();
        return answer;
    }

  private:
    static constexpr std::size_t kReadBytes = 4 * 1024 * 1024;

    // The end of the answer's header block in the buffer, or 0 while it is incomplete.
    std::size_t find_head_end() const {
        const std::string_view held(buffer_.data() + begin_, end_ - begin_);
        const std::size_t at = held.find("\r\n\r\n");
        return at == std::string_view::npos ? 0 : begin_ + at + 4;
    }

    static std::optional<std::string_view> header_value(std::string_view head, std::string_view name) {
        std::size_t line = head.find("\r\n");
        while (line != std::string_view::npos && line + 2 < head.size()) {
            const std::size_t next = head.find("\r\n", line + 2);
            const std::string_view text =
                head.substr(line + 2, (next == std::string_view::npos ? head.size() : next) - line - 2);
            const std::size_t colon = text.find(':');
            if (colon != std::string_view::npos && colon == name.size()) {
                bool same = true;
                for (std::size_t i = 0; i < colon && same; ++i)
                    same = std::tolower(static_cast<unsigned char>(text[i])) == name[i];
                if (same) {
                    std::string_view value = text.substr(colon + 1);
                    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                    return value;
                }
            }
            line = next;
        }
        return std::nullopt;
    }

    Outcome<void> read_more(std::string_view command) {
        if (begin_ > 0 && end_ == buffer_.size()) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        // An answer larger than the buffer grows it.
        if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
        boost::system::error_code ec;
        const std::size_t n =
            socket_.read_some(asio::buffer(buffer_.data() + end_, buffer_.size() - end_), ec);
        if (ec) return failed(fmt::format("{}: reading the answer failed: {}", command, ec.message()));
        end_ += n;
        return {};
    }

    Outcome<void> connect() {
        boost::system::error_code ec;
        tcp::resolver resolver(io_);
        const auto endpoints = resolver.resolve("127.0.0.1", ready_.port, ec);
        if (!ec) asio::connect(socket_, endpoints, ec);
        if (ec) return failed(fmt::format("cannot connect to 127.0.0.1:{}: {}", ready_.port, ec.message()));
        socket_.set_option(tcp::no_delay(true), ec);
        socket_.set_option(asio::socket_base::receive_buffer_size(static_cast<int>(kReadBytes)), ec);
        begin_ = end_ = 0;
        connected_ = true;
        ++opened_;
        return {};
    }

    void close() {
        boost::system::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
        connected_ = false;
    }

    ReadyFile ready_;
    asio::io_context io_;
    tcp::socket socket_;
    // Bytes received and not yet taken: [begin_, end_).
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool connected_ = false;
    int opened_ = 0;
};

// A resolved answer's JSON; a rejected one becomes a failure carrying the program's own error object.
Outcome<json::value> parse_answer(IpcClient& client, const Answer& answer, std::string_view command) {
    if (answer.status == 400) {
        return std::unexpected(Failure{Exit::rejected, fmt::format("{} rejected: {}", command, answer.body)});
    }
    if (answer.status != 200)
        return failed(fmt::format("{}: HTTP {}: {}", command, answer.status, answer.body));
    boost::system::error_code ec;
    const auto parse_start = Clock::now();
    json::value v = json::parse(answer.body, ec);
    client.parse_ms += ms_between(parse_start, Clock::now());
    if (ec) return failed(fmt::format("{}: the answer is not JSON: {}", command, ec.message()));
    return v;
}

Outcome<json::value> invoke(IpcClient& client, std::string_view command, const json::object& args) {
    auto answer = client.call(command, args);
    if (!answer) return std::unexpected(answer.error());
    return parse_answer(client, *answer, command);
}

// The parts of a page the benchmark checks: its row count, whether it is the last, and the first cell
// of its first row (the key, for checking where a page starts).
struct PageFacts {
    std::size_t rows = 0;
    bool exhausted = false;
    std::optional<std::string> first_key;
    std::optional<std::string> last_key;
};

Outcome<PageFacts> page_facts(const json::value& page, std::string_view command) {
    const json::object* o = page.if_object();
    const json::value* rows = o ? o->if_contains("rows") : nullptr;
    const json::value* exhausted = o ? o->if_contains("exhausted") : nullptr;
    if (!rows || !rows->is_array() || !exhausted || !exhausted->is_bool()) {
        return failed(fmt::format("{}: the answer holds no result page", command));
    }
    PageFacts facts;
    facts.rows = rows->as_array().size();
    facts.exhausted = exhausted->as_bool();
    const auto key_of = [](const json::value& row) -> std::optional<std::string> {
        const json::array* cells = row.if_array();
        if (!cells || cells->empty()) return std::nullopt;
        const json::object* cell = cells->front().if_object();
        const json::value* value = cell ? cell->if_contains("value") : nullptr;
        if (value && value->is_string()) return std::string(value->as_string());
        return std::nullopt;
    };
    if (!rows->as_array().empty()) {
        facts.first_key = key_of(rows->as_array().front());
        facts.last_key = key_of(rows->as_array().back());
    }
    return facts;
}

struct Executed {
    std::string query_id;
    PageFacts first_page;
    bool has_more = false;
};

Outcome<Executed> read_execute_response(const json::value& v, std::string_view command) {
    const json::object* o = v.if_object();
    const json::value* id = o ? o->if_contains("query_id") : nullptr;
    const json::value* first = o ? o->if_contains("first_page") : nullptr;
    if (!id || !id->is_string() || !first) return failed(fmt::format("{}: unexpected answer", command));
    auto facts = page_facts(*first, command);
    if (!facts) return std::unexpected(facts.error());
    const json::value* has_more = o->if_contains("has_more");
    return Executed{std::string(id->as_string()), *facts,
                    has_more && has_more->is_bool() && has_more->as_bool()};
}

Outcome<void> dispose(IpcClient& client, const std::string& query_id) {
    auto done = invoke(client, "query_dispose", json::object{{"queryId", query_id}});
    if (!done) return std::unexpected(done.error());
    return {};
}

struct Samples {
    std::vector<double> ms;

    void add(double value) { ms.push_back(value); }
    double median() const {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    // The sample below which `share` of the samples lie (nearest rank).
    double percentile(double share) const {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1))];
    }
};

void print_figure(std::string_view name, const Samples& s, std::string_view note) {
    const auto [lo, hi] = std::minmax_element(s.ms.begin(), s.ms.end());
    std::printf("%s %.2f ms (min %.2f, max %.2f, %zu runs; %s)\n", std::string(name).c_str(), s.median(), *lo,
                *hi, s.ms.size(), std::string(note).c_str());
    std::fflush(stdout);
}

// The table name is the user's text: quoted as an identifier so that it can only name a table.
std::string quoted_name(std::string_view name, char quote) {
    std::string out(1, quote);
    for (char c : name) {
        if (c == quote) out += quote;
        out += c;
    }
    return out + quote;
}

json::object execute_args(const Options& opt) {
    return json::object{
        {"request", json::object{{"connection_id", opt.connection_id},
                                 {"sql", fmt::format("SELECT * FROM {}", quoted_name(opt.table, opt.quote))},
                                 {"max_rows_page", opt.page_size},
                                 {"max_rows_total", kAllRows}}}};
}

// One warming run and `runs` timed runs of a command that answers a result, each disposed at once (which
// also stops its reader) outside the timing; answers the last run's answer.
Outcome<Executed> timed_runs(IpcClient& client, const Options& opt, std::string_view command,
                             const json::object& args, Samples& samples) {
    Executed last;
    for (int run = -1; run < opt.runs; ++run) {
        const auto start = Clock::now();
        auto answer = invoke(client, command, args);
        const auto end = Clock::now();
        if (!answer) return std::unexpected(answer.error());
        auto executed = read_execute_response(*answer, command);
        if (!executed) return std::unexpected(executed.error());
        if (auto d = dispose(client, executed->query_id); !d) return std::unexpected(d.error());
        // The first run warms the file cache and the connection and is not counted.
        if (run >= 0) samples.add(ms_between(start, end));
        last = std::move(*executed);
    }
    return last;
}

// Time to the first page: `query_execute` alone.
Outcome<void> measure_first_page(IpcClient& client, const Options& opt) {
    Samples samples;
    auto last = timed_runs(client, opt, "query_execute", execute_args(opt), samples);
    if (!last) return std::unexpected(last.error());
    print_figure("first_page_ms", samples, fmt::format("{} rows in the first page", last->first_page.rows));
    return {};
}

// The program's resident and peak resident memory in MiB, from /proc (none when unreadable).
std::optional<std::pair<double, double>> program_memory(std::int64_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    double rss = -1;
    double hwm = -1;
    while (std::getline(in, line)) {
        if (line.starts_with("VmRSS:")) rss = std::stod(line.substr(6)) / 1024;
        if (line.starts_with("VmHWM:")) hwm = std::stod(line.substr(6)) / 1024;
    }
    if (rss < 0 || hwm < 0) return std::nullopt;
    return std::pair{rss, hwm};
}

void print_memory(std::int64_t pid, std::string_view when) {
    if (auto memory = program_memory(pid)) {
        std::printf("memory %s: resident %.1f MiB, peak %.1f MiB\n", std::string(when).c_str(), memory->first,
                    memory->second);
        std::fflush(stdout);
    }
}

// Time from sending `query_execute` until `query_fetch_page` answers the exhausted page: every row of
// the result has then reached the client and been parsed. As a front end streaming a result does, the
// client asks for the next page as soon as a page has arrived, before it parses it; the request sent after
// the exhausted page is answered "query not found or already finished", outside the timing.
Outcome<void> measure_all_pages(IpcClient& client, const Options& opt) {
    Samples samples;
    Samples parsing;
    std::size_t rows = 0;
    std::size_t pages = 0;
    print_memory(client.pid(), "before the first run");
    for (int run = 0; run < opt.scan_runs; ++run) {
        rows = 0;
        pages = 1;
        const double parsed_before = client.parse_ms;
        const auto start = Clock::now();
        auto answer = invoke(client, "query_execute", execute_args(opt));
        if (!answer) return std::unexpected(answer.error());
        auto executed = read_execute_response(*answer, "query_execute");
        if (!executed) return std::unexpected(executed.error());
        rows = executed->first_page.rows;
        bool exhausted = executed->first_page.exhausted;
        const json::object fetch{{"queryId", executed->query_id}};
        bool asked = false;
        if (!exhausted) {
            if (auto sent = client.send("query_fetch_page", fetch); !sent)
                return std::unexpected(sent.error());
            asked = true;
        }
        while (!exhausted) {
            auto raw = client.receive("query_fetch_page");
            asked = false;
            if (!raw) return std::unexpected(raw.error());
            if (auto sent = client.send("query_fetch_page", fetch); !sent)
                return std::unexpected(sent.error());
            asked = true;
            auto page = parse_answer(client, *raw, "query_fetch_page");
            if (!page) return std::unexpected(page.error());
            auto facts = page_facts(*page, "query_fetch_page");
            if (!facts) return std::unexpected(facts.error());
            rows += facts->rows;
            exhausted = facts->exhausted;
            ++pages;
        }
        samples.add(ms_between(start, Clock::now()));
        parsing.add(client.parse_ms - parsed_before);
        if (asked) {
            auto extra = client.receive("query_fetch_page");
            if (!extra) return std::unexpected(extra.error());
        }
        // An exhausted query has left the running set; its stored result goes with the dispose.
        if (auto d = dispose(client, executed->query_id); !d) return d;
        print_memory(client.pid(), fmt::format("after run {} and its dispose", run + 1));
        if (opt.rows && rows != *opt.rows) {
            std::fprintf(stderr, "ipc_bench: paged %zu rows, the table holds %llu\n", rows,
                         static_cast<unsigned long long>(*opt.rows));
        }
    }
    print_figure("all_pages_ms", samples,
                 fmt::format("{} rows in {} pages, the client's parsing included", rows, pages));
    print_figure("client_parse_ms", parsing, "the client parsing the answers' JSON, part of all_pages_ms");
    return {};
}

json::object browse_args(const Options& opt, std::uint64_t offset, std::optional<std::uint64_t> after) {
    json::object request{{"connection_id", opt.connection_id},
                         {"table", opt.table},
                         {"max_rows_page", opt.page_size},
                         {"offset", offset}};
    if (after) {
        request["after"] = json::array{
            json::object{{"column", opt.key},
                         {"value", json::object{{"type", "Number"}, {"value", std::to_string(*after)}}}}};
    }
    return json::object{{"request", std::move(request)}};
}

// One browse figure; `expected_first_key` checks that the page starts where it should (the keys run
// from 1 without gaps in a generated table).
Outcome<void> measure_browse(IpcClient& client, const Options& opt, std::string_view name,
                             const json::object& args, std::optional<std::uint64_t> expected_first_key,
                             std::string_view note) {
    Samples samples;
    auto ran = timed_runs(client, opt, "table_browse", args, samples);
    if (!ran) return std::unexpected(ran.error());
    const Executed& last = *ran;
    if (expected_first_key && last.first_page.first_key != std::to_string(*expected_first_key)) {
        std::fprintf(stderr, "ipc_bench: %s starts at key %s, expected %llu\n", std::string(name).c_str(),
                     last.first_page.first_key.value_or("(none)").c_str(),
                     static_cast<unsigned long long>(*expected_first_key));
    }
    print_figure(name, samples,
                 fmt::format("{}; {} rows, has_more {}", note, last.first_page.rows, last.has_more));
    return {};
}

Outcome<void> run_browse(IpcClient& client, const Options& opt) {
    const std::uint64_t position = opt.position.value_or(opt.rows ? *opt.rows * 9 / 10 : 900000);
    if (auto r = measure_browse(client, opt, "browse_first_page_ms", browse_args(opt, 0, std::nullopt), 1,
                                "offset 0");
        !r) {
        return r;
    }
    if (auto r = measure_browse(client, opt, "browse_keyset_page_ms", browse_args(opt, 0, position),
                                position + 1, fmt::format("after {} {}", opt.key, position));
        !r) {
        return r;
    }
    return measure_browse(client, opt, "browse_offset_page_ms", browse_args(opt, position, std::nullopt),
                          position + 1, fmt::format("offset {}", position));
}

// Walks `pages` keyset pages from the start of the table as a person scrolling would: each page asks for
// the rows after the last key of the page before. Prints the median page and the whole walk.
Outcome<void> run_keyset(IpcClient& client, const Options& opt) {
    Samples pages;
    std::optional<std::uint64_t> after;
    std::uint64_t expected_first = 1;
    const auto start = Clock::now();
    for (std::uint64_t page = 0; page < opt.pages; ++page) {
        const auto page_start = Clock::now();
        auto answer = invoke(client, "table_browse", browse_args(opt, 0, after));
        const auto page_end = Clock::now();
        if (!answer) return std::unexpected(answer.error());
        auto executed = read_execute_response(*answer, "table_browse");
        if (!executed) return std::unexpected(executed.error());
        if (auto d = dispose(client, executed->query_id); !d) return d;
        pages.add(ms_between(page_start, page_end));
        if (executed->first_page.first_key != std::to_string(expected_first) ||
            !executed->first_page.last_key)
            return failed(fmt::format("table_browse page {} does not start at key {}", page, expected_first));
        after = std::stoull(*executed->first_page.last_key);
        expected_first = *after + 1;
        if (!executed->has_more) break;
    }
    const double total = ms_between(start, Clock::now());
    print_figure(
        "keyset_page_ms", pages,
        fmt::format("table_browse after the last key, {} pages, 90% under {:.2f} ms, 99% under {:.2f} ms",
                    pages.ms.size(), pages.percentile(0.9), pages.percentile(0.99)));
    std::printf("keyset_all_pages_ms %.2f ms (%zu pages, to key %llu)\n", total, pages.ms.size(),
                static_cast<unsigned long long>(after.value_or(0)));
    std::fflush(stdout);
    return {};
}

// `SELECT 1` through query_execute and its dispose, one after another.
Outcome<void> run_select1(IpcClient& client, const Options& opt) {
    Samples samples;
    const json::object args{
        {"request", json::object{{"connection_id", opt.connection_id}, {"sql", "SELECT 1"}}}};
    if (auto ran = timed_runs(client, opt, "query_execute", args, samples); !ran)
        return std::unexpected(ran.error());
    print_figure("select1_ms", samples, "query_execute of SELECT 1, the dispose not counted");
    return {};
}

// One client of the concurrent rounds: its statement, every page read, then the dispose. Answers the rows.
Outcome<std::uint64_t> read_whole_result(IpcClient& client, const Options& opt) {
    json::object args = execute_args(opt);
    if (opt.sql) args["request"].as_object()["sql"] = *opt.sql;
    auto answer = invoke(client, "query_execute", args);
    if (!answer) return std::unexpected(answer.error());
    auto executed = read_execute_response(*answer, "query_execute");
    if (!executed) return std::unexpected(executed.error());
    std::uint64_t rows = executed->first_page.rows;
    bool exhausted = executed->first_page.exhausted;
    const json::object fetch{{"queryId", executed->query_id}};
    while (!exhausted) {
        auto page = invoke(client, "query_fetch_page", fetch);
        if (!page) return std::unexpected(page.error());
        auto facts = page_facts(*page, "query_fetch_page");
        if (!facts) return std::unexpected(facts.error());
        rows += facts->rows;
        exhausted = facts->exhausted;
    }
    if (auto d = dispose(client, executed->query_id); !d) return std::unexpected(d.error());
    return rows;
}

// Rounds of `clients` statements at once, each on its own IPC connection, each read to its end and
// disposed; the program's memory after each round.
Outcome<void> run_concurrent(const ReadyFile& ready, const Options& opt) {
    print_memory(ready.pid, "before the first round");
    bool all_finished = true;
    for (int round = 0; round < opt.scan_runs; ++round) {
        std::vector<Outcome<std::uint64_t>> outcomes(opt.clients, failed("not run"));
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        for (std::uint64_t i = 0; i < opt.clients; ++i) {
            threads.emplace_back([&, i] {
                IpcClient client(ready);
                outcomes[i] = read_whole_result(client, opt);
            });
        }
        for (auto& t : threads) t.join();
        const double took = ms_between(start, Clock::now());
        std::size_t finished = 0;
        std::uint64_t rows = 0;
        for (const auto& outcome : outcomes) {
            if (outcome) {
                ++finished;
                rows += *outcome;
            } else {
                std::fprintf(stderr, "ipc_bench: %s\n", outcome.error().message.c_str());
            }
        }
        all_finished = all_finished && finished == opt.clients;
        std::printf("concurrent_round_ms %.2f ms (round %d: %zu of %llu statements finished, %llu rows)\n",
                    took, round + 1, finished, static_cast<unsigned long long>(opt.clients),
                    static_cast<unsigned long long>(rows));
        std::fflush(stdout);
        // The program frees what it holds once the last dispose is answered; give it a moment to hand
        // memory back before reading it.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        print_memory(ready.pid, fmt::format("after round {}", round + 1));
    }
    if (!all_finished) return failed("a statement of the concurrent rounds failed");
    return {};
}

constexpr std::string_view kUsage =
    "usage: ipc_bench --ready-file PATH --connection ID [--mode query|browse|keyset|select1|concurrent]\n"
    "                 [--rows N] [--table NAME] [--key COLUMN] [--page-size N] [--position N] [--runs N]\n"
    "                 [--scan-runs N] [--pages N] [--clients N] [--sql TEXT] [--quote standard|mysql]\n";

template <class T>
bool parse_number(std::string_view text, T& out) {
    if (text.empty()) return false;
    T value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const T next = static_cast<T>(value * 10 + static_cast<T>(c - '0'));
        if (next / 10 != value) return false;
        value = next;
    }
    out = value;
    return true;
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view value = argv[++i];
        std::uint64_t number = 0;
        const bool is_number = parse_number(value, number);
        if (name == "--ready-file") {
            opt.ready_file = value;
        } else if (name == "--connection") {
            opt.connection_id = value;
        } else if (name == "--mode" && (value == "query" || value == "browse" || value == "keyset" ||
                                        value == "select1" || value == "concurrent")) {
            opt.mode = value;
        } else if (name == "--table") {
            opt.table = value;
        } else if (name == "--quote" && (value == "standard" || value == "mysql")) {
            opt.quote = value == "mysql" ? '`' : '"';
        } else if (name == "--sql") {
            opt.sql = value;
        } else if (name == "--pages" && is_number && number >= 1) {
            opt.pages = number;
        } else if (name == "--clients" && is_number && number >= 1 && number <= 1000) {
            opt.clients = number;
        } else if (name == "--key") {
            opt.key = value;
        } else if (name == "--rows" && is_number) {
            opt.rows = number;
        } else if (name == "--position" && is_number) {
            opt.position = number;
        } else if (name == "--page-size" && is_number && number <= kAllRows) {
            opt.page_size = static_cast<std::uint32_t>(number);
        } else if (name == "--runs" && is_number && number >= 1 && number <= 1000) {
            opt.runs = static_cast<int>(number);
        } else if (name == "--scan-runs" && is_number && number >= 1 && number <= 1000) {
            opt.scan_runs = static_cast<int>(number);
        } else {
            return std::nullopt;
        }
    }
    if (opt.ready_file.empty() || opt.connection_id.empty()) return std::nullopt;
    return opt;
}

int run(int argc, char** argv) {
    const auto opt = parse_options(argc, argv);
    if (!opt) {
        std::fputs(kUsage.data(), stderr);
        return static_cast<int>(Exit::failed);
    }
    auto ready = read_ready_file(opt->ready_file);
    if (!ready) {
        std::fprintf(stderr, "ipc_bench: %s\n", ready.error().message.c_str());
        return static_cast<int>(Exit::failed);
    }
    IpcClient client(*ready);
    Outcome<void> outcome;
    if (opt->mode == "query") {
        outcome = measure_first_page(client, *opt);
        if (outcome) outcome = measure_all_pages(client, *opt);
    } else if (opt->mode == "keyset") {
        outcome = run_keyset(client, *opt);
    } else if (opt->mode == "select1") {
        outcome = run_select1(client, *opt);
    } else if (opt->mode == "concurrent") {
        outcome = run_concurrent(*ready, *opt);
    } else {
        outcome = run_browse(client, *opt);
    }
    if (client.connections_opened() > 1) {
        std::fprintf(stderr, "ipc_bench: the host closed the connection; %d connections were opened\n",
                     client.connections_opened());
    }
    if (!outcome) {
        std::fprintf(stderr, "ipc_bench: %s\n", outcome.error().message.c_str());
        return static_cast<int>(outcome.error().exit);
    }
    return static_cast<int>(Exit::ok);
}

}  // namespace vennart::bench

int main(int argc, char** argv) {
    return vennart::bench::run(argc, argv);
}
