// What the back end remembers about the queries it started: the ones whose cursor can still deliver pages,
// the kept results (editability and rows for later cell edits and exports), cancels that arrived before
// their query, and the full text of cells cut for display.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/engines/contract.hpp"
#include "core/query/editability.hpp"
#include "core/runtime/cancellation.hpp"
#include "core/runtime/concurrent_map.hpp"

namespace vennart {

// Full values of cut cells kept for the whole process.
inline constexpr std::uint64_t kFullValueByteCap = 134217728;
// A cancel for an id not started yet counts for this long.
inline constexpr std::uint64_t kPendingCancelTtlMs = 30000;
inline constexpr std::size_t kMaxPendingCancels = 1024;

// Released once, when the query that owns it has let go of its cursor and with it of the engine's producer
// (the SQLite query thread, a server reader task). Many may wait.
class EndLatch {
  public:
    void release();
    void wait();

  private:
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;  // guarded by mutex_
};

// A query whose cursor may still deliver pages. Shared between the registry and any task paging it.
class RunningQuery {
    // Declared first, so destroyed last: the latch is released after the cursor is gone.
    struct ReleaseWhenDestroyed {
        std::shared_ptr<EndLatch> latch = std::make_shared<EndLatch>();
        ~ReleaseWhenDestroyed() { latch->release(); }
    };
    ReleaseWhenDestroyed ended_;

  public:
    RunningQuery(std::string connection_id, std::vector<ColumnMeta> columns, std::string sql,
                 CancellationToken cancel, std::unique_ptr<ResultCursor> cursor,
                 std::uint32_t next_page_index, std::uint64_t started_at_ms);
    RunningQuery(const RunningQuery&) = delete;
    RunningQuery& operator=(const RunningQuery&) = delete;

    const std::string connection_id;
    const std::vector<ColumnMeta> columns;
    const std::string sql;
    // The query's one token: every handle cancels the engine's work, the cursor's and the fetches'.
    const CancellationToken cancel;
    const std::uint64_t started_at_ms;

    // The cursor leaves its slot for the whole of a page fetch, so a second fetch at the same time finds
    // the slot empty.
    std::unique_ptr<ResultCursor> take_cursor();
    // Puts a cursor back; one found in the slot is dropped.
    void put_cursor(std::unique_ptr<ResultCursor> cursor);
    // The page index the next fetch asks for; advances it.
    std::uint32_t claim_page_index();
    // Released when this record is gone: the registry and every task paging it have let go.
    std::shared_ptr<EndLatch> end_latch() const { return ended_.latch; }

  private:
    std::mutex cursor_mutex_;
    std::unique_ptr<ResultCursor> cursor_;  // guarded by cursor_mutex_
    std::mutex page_index_mutex_;
    std::uint32_t next_page_index_;  // guarded by page_index_mutex_
};

// What a result keeps of every delivered row, found by the row's absolute offset: its width and the full
// values of its key columns, which is all a later cell edit reads of it. A result paged to its end thus
// holds one key per row rather than its rows, and a result without key columns holds no cells at all.
//
// Keys are kept by kind: an integer key as its 64-bit value, any other text in a shared buffer of fixed
// blocks. Rows sit in chunks of a fixed number of rows, so that a growing result adds chunks and blocks
// and never moves what it holds.
class PageRows {
  public:
    PageRows() = default;
    PageRows(PageRows&&) noexcept = default;
    PageRows& operator=(PageRows&&) noexcept = default;

    std::size_t size() const { return count_; }
    bool contains(std::uint64_t offset) const;
    // The number of cells of the delivered row.
    std::optional<std::size_t> width(std::uint64_t offset) const;
    // The kept cell of a key column; none for other columns, rows not delivered and key cells that were
    // cut with no full value to stand in for them.
    std::optional<CellValue> cell(std::uint64_t offset, std::size_t column) const;
    // The memory the kept keys take, about.
    std::size_t memory_bytes() const;

  private:
    friend void keep_page_rows(const std::vector<std::string>&, const std::vector<ColumnMeta>&,
                               const PageCells&, const std::vector<FullValue>&, std::uint64_t, PageRows&,
                               const std::vector<CellTruncation>&);
    static constexpr std::size_t kChunkRows = 4096;
    static constexpr std::size_t kTextBlockBytes = 64 * 1024;
    static constexpr std::uint32_t kAbsent = UINT32_MAX;

    // One chunk of kChunkRows rows: each row's width (kAbsent for a row not delivered) and, per key cell,
    // its kind byte and a 64-bit value (the integer, the Bool, or where its text sits in the blocks).
    struct Chunk {
        std::unique_ptr<std::uint32_t[]> widths;
        std::unique_ptr<std::uint8_t[]> kinds;
        std::unique_ptr<std::uint64_t[]> values;
    };

    Chunk& chunk_for(std::uint64_t offset);
    const Chunk* find_chunk(std::uint64_t offset) const;
    void store_cell(Chunk& chunk, std::size_t slot, CellView cell);
    CellValue load_cell(const Chunk& chunk, std::size_t slot) const;
    std::uint64_t store_text(std::string_view text, std::optional<std::uint64_t> full_len);

    // The result column of each kept cell, fixed by the first page kept.
    std::vector<std::size_t> key_columns_;
    bool keys_set_ = false;
    std::vector<std::unique_ptr<Chunk>> chunks_;
    // Key texts: [length: 8 bytes][Bytes only: full length, 8 bytes][the text], never split across blocks.
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<std::size_t> block_sizes_;
    std::size_t block_used_ = 0;
    std::size_t count_ = 0;
};

// A page as it was delivered, kept whole for a result whose statement is not run again.
struct DeliveredPage {
    std::uint64_t row_offset = 0;
    PageCells rows;
    std::vector<CellTruncation> cell_truncations;
};

// The kept result of a query whose first page was answered.
struct QueryState {
    ExecuteRequest request;
    QueryEditability editability;
    std::string connection_id;
    std::vector<ColumnMeta> columns;
    std::string sql;
    std::optional<std::string> database;
    PageRows page_rows;
    bool had_truncations = false;
    // The export of a kept result runs the statement again only when the first page held rows.
    bool first_page_had_rows = false;
    // The profile's read-only preference when the query ran.
    bool read_only = false;
    // Whether the keys of pages fetched later are kept too (a job that only streams a result keeps none).
    bool keep_later_rows = true;
    // For an interactive run of a statement that may change data: every delivered page, whole, so that an
    // export writes the rows the user saw instead of running the statement a second time.
    bool keeps_delivered_pages = false;
    std::vector<DeliveredPage> delivered_pages;
};

// The uncut values of cells cut for display, for every query under one byte cap; the oldest value of any
// query is evicted first.
class FullValueStore {
  public:
    explicit FullValueStore(std::uint64_t byte_cap = kFullValueByteCap) : byte_cap_(byte_cap) {}
    FullValueStore(const FullValueStore&) = delete;
    FullValueStore& operator=(const FullValueStore&) = delete;

    // Stores one page's values (rows counted from `row_offset`); a value larger than the cap is dropped.
    void store(std::string_view query_id, std::uint64_t row_offset, std::vector<FullValue> values);
    // A copy of the stored value, which becomes the youngest.
    std::optional<CellValue> get(std::string_view query_id, std::uint64_t row, std::uint16_t col);
    // Answers the bytes the query's values took.
    std::uint64_t discard(std::string_view query_id);

    std::uint64_t total_bytes() const;
    std::size_t value_count() const;
    std::uint64_t byte_cap() const { return byte_cap_; }

  private:
    using CellKey = std::pair<std::uint64_t, std::uint16_t>;
    struct CellKeyHash {
        std::size_t operator()(const CellKey& k) const noexcept {
            return std::hash<std::uint64_t>{}(k.first * 65537u + k.second);
        }
    };
    struct Entry {
        CellValue value;
        std::uint64_t size = 0;
        std::uint64_t seq = 0;
    };
    using QueryValues = std::unordered_map<CellKey, Entry, CellKeyHash>;

    void evict_over_cap();

    const std::uint64_t byte_cap_;
    mutable std::mutex mutex_;
    // by_query_, age_order_, next_seq_ and total_bytes_ are guarded by mutex_.
    std::unordered_map<std::string, QueryValues, TextKeyHash, std::equal_to<>> by_query_;
    std::map<std::uint64_t, std::tuple<std::string, std::uint64_t, std::uint16_t>> age_order_;
    std::uint64_t next_seq_ = 0;
    std::uint64_t total_bytes_ = 0;
};

// The queries a disposal withdrew, to wait for until each has let go of its cursor.
class DisposedQueries {
  public:
    void wait() const;

  private:
    friend class QueryRegistry;
    std::vector<std::shared_ptr<EndLatch>> latches_;
};

// One per process, in the application state. Ids are compared as exact text.
//
// Each map is guarded by its own shard locks (ConcurrentMap); no operation holds two shard locks at once,
// and none holds a shard lock while it takes the full-value store's mutex.
class QueryRegistry {
  public:
    ConcurrentMap<std::shared_ptr<RunningQuery>> running;
    ConcurrentMap<QueryState> results;
    // Id → wall-clock milliseconds when its cancel arrived.
    ConcurrentMap<std::uint64_t> pending_cancels;
    FullValueStore full_value_store;

    std::optional<QueryEditability> get_editability(std::string_view query_id) const;
    // Drops the values when the query has no kept result.
    void keep_full_values(std::string_view query_id, std::uint64_t row_offset, std::vector<FullValue> values);
    // Answers the bytes the query's values took.
    std::uint64_t discard_full_values(std::string_view query_id);

    // Cancels a running query; remembers the cancel of an id that is neither running nor finished.
    void cancel_query(std::string_view query_id);
    // Forgets the query wherever it is; cancels it when it runs.
    void dispose_query(std::string_view query_id);
    // Cancels and forgets every running query of the connection, and drops its kept results but that of
    // `kept_result`, whose rows and full values stay for its further edits (its cursor stops all the same).
    // The answer waits, for a caller that needs them, until those queries' producers have stopped.
    DisposedQueries dispose_connection_queries(std::string_view connection_id,
                                               std::optional<std::string_view> kept_result = std::nullopt);
    // Removes the id's pending cancel; true when it arrived less than 30 s before `now_ms`.
    bool take_pending_cancel(std::string_view query_id, std::uint64_t now_ms);

  private:
    // Disposes the query; answers the latch of the running record it withdrew, if any.
    std::shared_ptr<EndLatch> withdraw_query(std::string_view query_id);
    // Cancels the query's cursor and forgets it as running; answers the latch of that record, if any.
    std::shared_ptr<EndLatch> stop_running(std::string_view query_id);
};

// Keeps one page's rows in `page_rows` under `row_offset` + their index: the key columns (matched to the
// result's columns ignoring ASCII case) with their full values. A key cell named in `cut_cells` (page
// positions) with no full value is kept as missing: matching a row on a cut prefix could change another row.
// A row kept before under an offset is replaced.
void keep_page_rows(const std::vector<std::string>& pk_columns, const std::vector<ColumnMeta>& columns,
                    const PageCells& rows, const std::vector<FullValue>& full_values,
                    std::uint64_t row_offset, PageRows& page_rows,
                    const std::vector<CellTruncation>& cut_cells = {});

}  // namespace vennart
