// The query registry on its own: kept rows, full values under the byte cap, cancels and disposal.
// Runs under ThreadSanitizer.
#include "core/query/query_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/conn/meta_cache.hpp"
#include "core/engines/buffered_cursor.hpp"
#include "core/profile/ids.hpp"

namespace vennart {
namespace {

CellValue text(std::string s) {
    return CellValue::make_text(std::move(s));
}

// A real in-memory cursor that tells when it is dropped.
class WatchedCursor final : public ResultCursor {
  public:
    explicit WatchedCursor(std::shared_ptr<std::atomic<bool>> dropped)
        : inner_(BufferedCursor::Contents{}), dropped_(std::move(dropped)) {}
    ~WatchedCursor() override { *dropped_ = true; }
    const std::vector<ColumnMeta>& columns() const override { return inner_.columns(); }
    Result<CursorPage> next_page(std::uint32_t index, std::uint32_t limit,
                                 CancellationToken cancel) override {
        return inner_.next_page(index, limit, std::move(cancel));
    }

  private:
    BufferedCursor inner_;
    std::shared_ptr<std::atomic<bool>> dropped_;
};

struct Running {
    CancellationToken token;
    std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
};

Running add_running(QueryRegistry& registry, const std::string& id, const std::string& connection) {
    Running r;
    registry.running.insert(
        id, std::make_shared<RunningQuery>(connection, std::vector<ColumnMeta>{}, "select 1", r.token,
                                           std::make_unique<WatchedCursor>(r.dropped), 1, now_epoch_ms()));
    return r;
}

void add_result(QueryRegistry& registry, const std::string& id, const std::string& connection) {
    QueryState state;
    state.connection_id = connection;
    state.editability.query_id = id;
    registry.results.insert(id, std::move(state));
}

TEST(KeepPageRows, KeepsEachRowsWidthAndFullKeyCellsAtItsOffset) {
    const std::vector<ColumnMeta> columns = {{.name = "ID"}, {.name = "body"}, {.name = "code"}};
    const std::vector<Row> rows = {{text("a…"), text("b…"), text("c")}, {text("d"), text("e…"), text("f")}};
    const std::vector<FullValue> full = {
        {text("a-full"), 0, 0},  // key column, matched ignoring case
        {text("b-full"), 0, 1},  // not a key column: not kept
        {text("e-full"), 1, 1},
        {text("nowhere"), 7, 0},  // no such row
    };
    PageRows kept;
    keep_page_rows({"id", "missing", "code"}, columns, {{text("old"), text("x"), text("y")}}, {}, 40, kept);
    keep_page_rows({"id", "missing", "code"}, columns, rows, full, 40, kept);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_FALSE(kept.contains(39));
    EXPECT_FALSE(kept.contains(42));
    EXPECT_EQ(kept.width(41), 3u);
    EXPECT_EQ(kept.cell(40, 0), text("a-full"));
    EXPECT_EQ(kept.cell(40, 2), text("c"));
    EXPECT_EQ(kept.cell(41, 0), text("d"));
    EXPECT_FALSE(kept.cell(41, 1));

    // Later pages land after a gap-free start; a row before them stays missing.
    keep_page_rows({"id"}, columns, rows, {}, 43, kept);
    EXPECT_TRUE(kept.contains(44));
    EXPECT_FALSE(kept.contains(42));

    PageRows no_keys;
    keep_page_rows({}, columns, rows, full, 0, no_keys);
    EXPECT_TRUE(no_keys.contains(1));
    EXPECT_FALSE(no_keys.cell(0, 0));
}

// A key cell cut for display is kept only when its full value came with the page: a cut prefix would match
// other rows, or none.
TEST(KeepPageRows, ACutKeyCellWithoutItsFullValueIsKeptAsMissing) {
    const std::vector<ColumnMeta> columns = {{.name = "k"}, {.name = "v"}};
    const std::vector<Row> rows = {
        {text("aaa…"), text("x…")}, {text("bbb…"), text("y")}, {text("c"), text("z")}};
    const std::vector<CellTruncation> cut = {{.row = 0, .col = 0, .len = 9000},
                                             {.row = 0, .col = 1, .len = 9000},
                                             {.row = 1, .col = 0, .len = std::nullopt}};
    PageRows kept;
    keep_page_rows({"k"}, columns, rows, {{text("aaa-full"), 0, 0}}, 10, kept, cut);
    EXPECT_EQ(kept.cell(10, 0), text("aaa-full"));
    EXPECT_FALSE(kept.cell(11, 0));
    EXPECT_TRUE(kept.contains(11));
    EXPECT_EQ(kept.cell(12, 0), text("c"));
}

// Keys are kept by kind (integers as numbers, other texts in shared blocks) and come back exactly as they
// were delivered, wherever their rows fall.
TEST(KeepPageRows, EveryKindOfKeyComesBackAsDelivered) {
    const std::vector<CellValue> keys = {
        CellValue::number("0"),
        CellValue::number("-9223372036854775808"),
        CellValue::number("9223372036854775807"),
        // Texts an integer would not print back: kept as text.
        CellValue::number("9223372036854775808"),
        CellValue::number("007"),
        CellValue::number("-0"),
        CellValue::number("+5"),
        CellValue::number("1.50"),
        CellValue::null(),
        CellValue::boolean(true),
        CellValue::boolean(false),
        CellValue::make_text(""),
        CellValue::make_text(std::string("a\0b", 3)),
        CellValue::make_text(std::string(70000, 'x')),  // longer than a block
        CellValue::time("2024-01-02"),
        CellValue::json("{}"),
        CellValue::bytes_encoded("3q2+7w==", 4),
        CellValue::bytes_encoded("", 0),
    };
    const std::vector<ColumnMeta> columns = {{.name = "k"}, {.name = "v"}};
    PageRows kept;
    // Offsets on both sides of a chunk's end, and far beyond it.
    for (const std::uint64_t base : {std::uint64_t{0}, std::uint64_t{4090}, std::uint64_t{100000}}) {
        std::vector<Row> rows;
        for (const CellValue& key : keys) rows.push_back({key, text("v")});
        keep_page_rows({"k"}, columns, rows, {}, base, kept);
    }
    EXPECT_EQ(kept.size(), 3 * keys.size());
    for (const std::uint64_t base : {std::uint64_t{0}, std::uint64_t{4090}, std::uint64_t{100000}}) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(kept.cell(base + i, 0), keys[i]) << base + i;
            EXPECT_EQ(kept.width(base + i), 2u);
        }
    }
    EXPECT_FALSE(kept.contains(50000));
}

TEST(FullValueStore, EvictsOldestFirstAcrossQueriesAndRenewsWhatIsRead) {
    FullValueStore store(10);
    store.store("q1", 0, {{text("aaaa"), 0, 0}, {text("bbbb"), 1, 0}});
    // Reading a value makes it the youngest, so the other one of q1 goes first.
    EXPECT_EQ(store.get("q1", 0, 0), text("aaaa"));
    store.store("q2", 100, {{text("cccc"), 0, 3}});
    EXPECT_EQ(store.get("q1", 1, 0), std::nullopt);
    EXPECT_EQ(store.get("q1", 0, 0), text("aaaa"));
    EXPECT_EQ(store.get("q2", 100, 3), text("cccc"));
    EXPECT_EQ(store.total_bytes(), 8u);

    // Replacing a cell's value drops the old size.
    store.store("q2", 100, {{text("zz"), 0, 3}});
    EXPECT_EQ(store.total_bytes(), 6u);
    EXPECT_EQ(store.value_count(), 2u);

    // Null and Bool count 1; a value over the cap is dropped and evicts nothing.
    store.store(
        "q3", 0,
        {{CellValue::null(), 0, 0}, {CellValue::boolean(true), 0, 1}, {text(std::string(11, 'x')), 0, 2}});
    EXPECT_EQ(store.total_bytes(), 8u);
    EXPECT_EQ(store.get("q3", 0, 2), std::nullopt);

    store.discard("q1");
    EXPECT_EQ(store.total_bytes(), 4u);
    EXPECT_EQ(store.get("q1", 0, 0), std::nullopt);
    EXPECT_EQ(store.get("q2", 100, 3), text("zz"));
}

TEST(FullValueStore, HoldsAtMost128MiBForTheWholeProcess) {
    FullValueStore store;
    ASSERT_EQ(store.byte_cap(), 134217728u);
    const std::size_t half = 67108865;  // two of them exceed the cap by 2 bytes
    store.store("old", 0, {{text(std::string(half, 'a')), 0, 0}});
    store.store("new", 0, {{text(std::string(half, 'b')), 0, 0}});
    EXPECT_EQ(store.value_count(), 1u);
    EXPECT_EQ(store.total_bytes(), half);
    EXPECT_FALSE(store.get("old", 0, 0).has_value());

    store.store("huge", 0, {{text(std::string(134217729, 'c')), 0, 0}});
    EXPECT_EQ(store.value_count(), 1u);
    EXPECT_TRUE(store.get("new", 0, 0).has_value());
}

TEST(QueryRegistry, KeepsFullValuesOnlyOfQueriesWithAResult) {
    QueryRegistry registry;
    registry.keep_full_values("gone", 0, {{text("x"), 0, 0}});
    EXPECT_EQ(registry.full_value_store.value_count(), 0u);
    add_result(registry, "kept", "c1");
    registry.keep_full_values("kept", 5, {{text("x"), 2, 1}});
    EXPECT_EQ(registry.full_value_store.get("kept", 7, 1), text("x"));
}

TEST(QueryRegistry, CancelReachesRunningQueriesAndIsRememberedForUnknownIds) {
    QueryRegistry registry;
    const std::string id = new_uuid_v4();
    auto running = add_running(registry, id, "c1");
    // Ids are exact text: the upper-case spelling is another id.
    std::string upper = id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    registry.cancel_query(upper);
    EXPECT_FALSE(running.token.is_cancelled());
    EXPECT_TRUE(registry.pending_cancels.contains(upper));
    registry.cancel_query(id);
    EXPECT_TRUE(running.token.is_cancelled());
    EXPECT_FALSE(registry.pending_cancels.contains(id));

    // A finished query: nothing to do, nothing remembered.
    add_result(registry, "finished", "c1");
    registry.cancel_query("finished");
    EXPECT_FALSE(registry.pending_cancels.contains("finished"));

    const std::uint64_t now = now_epoch_ms();
    EXPECT_TRUE(registry.take_pending_cancel(upper, now));
    EXPECT_FALSE(registry.pending_cancels.contains(upper));
    EXPECT_FALSE(registry.take_pending_cancel(upper, now));
    registry.pending_cancels.insert("stale", now - 30000);
    registry.pending_cancels.insert("fresh", now - 29000);
    EXPECT_FALSE(registry.take_pending_cancel("stale", now));
    EXPECT_TRUE(registry.take_pending_cancel("fresh", now));
}

TEST(QueryRegistry, PendingCancelsAreBoundedAndPurgedAfter30Seconds) {
    QueryRegistry registry;
    const std::uint64_t now = now_epoch_ms();
    for (int i = 0; i < 1024; ++i) registry.pending_cancels.insert("young-" + std::to_string(i), now);
    registry.cancel_query("one-more");
    EXPECT_FALSE(registry.pending_cancels.contains("one-more"));
    EXPECT_EQ(registry.pending_cancels.size(), 1024u);

    // Stale records make room when the next unknown cancel arrives.
    for (int i = 0; i < 10; ++i) registry.pending_cancels.insert("young-" + std::to_string(i), now - 30000);
    registry.cancel_query("one-more");
    EXPECT_TRUE(registry.pending_cancels.contains("one-more"));
    EXPECT_EQ(registry.pending_cancels.size(), 1015u);
}

TEST(QueryRegistry, DisposeForgetsAQueryEverywhere) {
    QueryRegistry registry;
    auto running = add_running(registry, "q", "c1");
    add_result(registry, "q", "c1");
    registry.keep_full_values("q", 0, {{text("x"), 0, 0}});
    registry.dispose_query("q");
    EXPECT_TRUE(running.token.is_cancelled());
    EXPECT_TRUE(*running.dropped);
    EXPECT_FALSE(registry.running.contains("q"));
    EXPECT_FALSE(registry.get_editability("q").has_value());
    EXPECT_EQ(registry.full_value_store.value_count(), 0u);
    registry.dispose_query("never-seen");
    EXPECT_EQ(registry.pending_cancels.size(), 0u);
}

TEST(QueryRegistry, DisposingAConnectionLeavesOtherConnectionsAlone) {
    QueryRegistry registry;
    auto mine_running = add_running(registry, "m1", "mine");
    add_result(registry, "m1", "mine");
    add_result(registry, "m2", "mine");
    auto other_running = add_running(registry, "o1", "other");
    add_result(registry, "o1", "other");
    for (const char* id : {"m1", "m2", "o1"}) registry.keep_full_values(id, 0, {{text(id), 0, 0}});

    registry.dispose_connection_queries("mine");
    EXPECT_TRUE(mine_running.token.is_cancelled());
    EXPECT_TRUE(*mine_running.dropped);
    EXPECT_FALSE(other_running.token.is_cancelled());
    EXPECT_EQ(registry.running.size(), 1u);
    EXPECT_EQ(registry.results.size(), 1u);
    EXPECT_TRUE(registry.get_editability("o1").has_value());
    EXPECT_EQ(registry.full_value_store.value_count(), 1u);
    EXPECT_EQ(registry.full_value_store.get("o1", 0, 0), text("o1"));
}

// A write that edits a row of one result stops that result's cursor like every other, but keeps what its
// further edits and cut values need.
TEST(QueryRegistry, DisposingAConnectionCanKeepTheEditedResult) {
    QueryRegistry registry;
    auto edited_running = add_running(registry, "e", "mine");
    add_result(registry, "e", "mine");
    add_result(registry, "m", "mine");
    for (const char* id : {"e", "m"}) registry.keep_full_values(id, 0, {{text(id), 0, 0}});

    registry.dispose_connection_queries("mine", "e");
    EXPECT_TRUE(edited_running.token.is_cancelled());
    EXPECT_TRUE(*edited_running.dropped);
    EXPECT_FALSE(registry.running.contains("e"));
    EXPECT_TRUE(registry.get_editability("e").has_value());
    EXPECT_FALSE(registry.get_editability("m").has_value());
    EXPECT_EQ(registry.full_value_store.get("e", 0, 0), text("e"));
    EXPECT_EQ(registry.full_value_store.value_count(), 1u);
}

}  // namespace
}  // namespace vennart
