/*
 * Tracks each query by its id from its running cursor to its kept result, and takes it apart again
 * on cancel or disposal. Cancelling only signals the query's token, while disposal also removes
 * the record, drops its cursor and hands back a latch that opens once the last holder of the
 * record lets go. Delivered pages pass through keep_page_rows, which reduces them to row widths
 * and key cells packed in chunks and text blocks. The uncut values of cut cells live apart, in one
 * store that all queries share and that evicts by age. PageRows has no lock of its own, so its
 * owner must guard it.
 */
#include "core/query/query_registry.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/runtime/clock.hpp"
#include "core/runtime/freed_memory.hpp"
#include "core/text/ascii.hpp"

namespace vennart {

namespace {

// A Number whose text is exactly what its 64-bit value prints back (no sign, zero or digit to spare).
std::optional<std::int64_t> canonical_integer(std::string_view text) {
    // The longest 64-bit value, -9223372036854775808, takes exactly 20 characters.
    if (text.empty() || text.size() > 20) return std::nullopt;
    const std::string_view digits = text.front() == '-' ? text.substr(1) : text;
    // Refuses "007" and "-0" but lets "0" through: load_cell prints the number anew, so a spelling
    // it would not print must stay text.
    if (digits.empty() || (digits.front() == '0' && (digits.size() > 1 || digits.size() != text.size())))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "1.50" stops at the point and 9223372036854775808 is out of range; both are then kept as
    // text.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Marks a Number kept as its 64-bit value rather than as text.
constexpr std::uint8_t kIntegerBit = 0x80;
// A key cell that was cut and has no full value.
constexpr std::uint8_t kCutKind = 0x7f;

}  // namespace

// The flag changes under the mutex, so a waiter that has just tested it cannot fall asleep and
// miss the notification.
void EndLatch::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    released_cv_.notify_all();
}

// Returns at once when the release came first; the predicate also absorbs spurious wake-ups.
void EndLatch::wait() {
    std::unique_lock lock(mutex_);
    released_cv_.wait(lock, [&] { return released_; });
}

// Waits for the latches in turn, so it lasts as long as the slowest query. A caller must not hold
// a shared pointer to one of these queries meanwhile: the latch opens only when the record is
// destroyed, and the wait would never end.
void DisposedQueries::wait() const {
    for (const auto& latch : latches_) latch->wait();
}

RunningQuery::RunningQuery(std::string connection_id, std::vector<ColumnMeta> columns, std::string sql,
                           CancellationToken cancel, std::unique_ptr<ResultCursor> cursor,
                           std::uint32_t next_page_index, std::uint64_t started_at_ms)
    : connection_id(std::move(connection_id)),
      columns(std::move(columns)),
      sql(std::move(sql)),
      cancel(std::move(cancel)),
      started_at_ms(started_at_ms),
      cursor_(std::move(cursor)),
      next_page_index_(next_page_index) {}

// Moving out of the slot leaves it null, so of two simultaneous callers one gets the cursor and
// the other gets null.
std::unique_ptr<ResultCursor> RunningQuery::take_cursor() {
    std::lock_guard lock(cursor_mutex_);
    return std::move(cursor_);
}

void RunningQuery::put_cursor(std::unique_ptr<ResultCursor> cursor) {
    // Declared before the locked block so that it is destroyed after the lock is released.
    std::unique_ptr<ResultCursor> replaced;
    {
        std::lock_guard lock(cursor_mutex_);
        replaced = std::exchange(cursor_, std::move(cursor));
    }
    // Dropping a cursor may wait for its producer to stop; that happens outside the lock.
}

// Reading and advancing are one step under the lock: starting from 1, two callers get 1 and 2.
// Nothing here takes a number back, so a claimed index is used up even if its fetch fails.
std::uint32_t RunningQuery::claim_page_index() {
    std::lock_guard lock(page_index_mutex_);
    return next_page_index_++;
}

// --- full values ------------------------------------------------------------------------------------------

void FullValueStore::store(std::string_view query_id, std::uint64_t row_offset,
                           std::vector<FullValue> values) {
    for (FullValue& fv : values) {
        const std::uint64_t size = cell_size(fv.value);
        // Such a value could only push out everything else and then itself.
        if (size > byte_cap_) continue;
        // fv.row counts within the page: row 5 of a page starting at 1000 is stored under 1005.
        const CellKey key{row_offset + fv.row, fv.col};
        std::lock_guard lock(mutex_);
        const std::uint64_t seq = ++next_seq_;
        auto query_it = by_query_.find(query_id);
        if (query_it == by_query_.end())
            query_it = by_query_.emplace(std::string(query_id), QueryValues{}).first;
        auto [it, inserted] = query_it->second.try_emplace(key);
        // The replaced value's age node and bytes go first; otherwise the node would outlive its
        // entry and the bytes would count twice.
        if (!inserted) {
            age_order_.erase(it->second.seq);
            total_bytes_ -= it->second.size;
        }
        it->second = Entry{std::move(fv.value), size, seq};
        age_order_.emplace(seq, std::tuple{std::string(query_id), key.first, key.second});
        total_bytes_ += size;
        // The new value has the highest sequence number and fits the cap by itself, so eviction
        // stops before reaching it.
        evict_over_cap();
    }
}

// The caller holds mutex_. Values go in rising sequence order until the total fits: with a cap of
// 100 and sizes 40, 50 and 30, dropping the 40 brings 120 down to 80 and ends the loop.
void FullValueStore::evict_over_cap() {
    while (total_bytes_ > byte_cap_ && !age_order_.empty()) {
        auto oldest = age_order_.begin();
        // These names refer into the age node, so that node is erased last.
        const auto& [query_id, row, col] = oldest->second;
        auto query_it = by_query_.find(query_id);
        if (query_it != by_query_.end()) {
            auto it = query_it->second.find(CellKey{row, col});
            if (it != query_it->second.end()) {
                total_bytes_ -= it->second.size;
                query_it->second.erase(it);
            }
            // Without this, ids whose values were all evicted would pile up as empty maps.
            if (query_it->second.empty()) by_query_.erase(query_it);
        }
        age_order_.erase(oldest);
    }
}

std::optional<CellValue> FullValueStore::get(std::string_view query_id, std::uint64_t row,
                                             std::uint16_t col) {
    std::lock_guard lock(mutex_);
    auto query_it = by_query_.find(query_id);
    if (query_it == by_query_.end()) return std::nullopt;
    auto it = query_it->second.find(CellKey{row, col});
    if (it == query_it->second.end()) return std::nullopt;
    // A value being read is in use: it moves to the young end of the eviction order.
    auto node = age_order_.extract(it->second.seq);
    // The entry's number and the key of its age node must stay equal, since replacing and
    // discarding find the node by that number. The extracted node is given the new key and
    // reinserted, which spares a copy of the query id.
    it->second.seq = ++next_seq_;
    if (!node.empty()) {
        node.key() = it->second.seq;
        age_order_.insert(std::move(node));
    }
    return it->second.value;
}

std::uint64_t FullValueStore::discard(std::string_view query_id) {
    std::lock_guard lock(mutex_);
    auto query_it = by_query_.find(query_id);
    if (query_it == by_query_.end()) return 0;
    std::uint64_t freed = 0;
    for (const auto& [key, entry] : query_it->second) {
        // The age nodes go while the entries still hold their sequence numbers; afterwards nothing
        // would lead to them.
        age_order_.erase(entry.seq);
        total_bytes_ -= entry.size;
        freed += entry.size;
    }
    by_query_.erase(query_it);
    return freed;
}

std::uint64_t FullValueStore::total_bytes() const {
    std::lock_guard lock(mutex_);
    return total_bytes_;
}

std::size_t FullValueStore::value_count() const {
    std::lock_guard lock(mutex_);
    // Each stored value has exactly one age node, so this counts the values of all queries without
    // visiting each map.
    return age_order_.size();
}

// --- the registry -----------------------------------------------------------------------------------------

std::optional<QueryEditability> QueryRegistry::get_editability(std::string_view query_id) const {
    std::optional<QueryEditability> out;
    results.read(query_id, [&](const QueryState& state) { out = state.editability; });
    return out;
}

void QueryRegistry::keep_full_values(std::string_view query_id, std::uint64_t row_offset,
                                     std::vector<FullValue> values) {
    if (values.empty()) return;
    // The result must be in `results` before its full values are offered, or they are dropped
    // here.
    if (!results.contains(query_id)) return;
    full_value_store.store(query_id, row_offset, std::move(values));
}

std::uint64_t QueryRegistry::discard_full_values(std::string_view query_id) {
    return full_value_store.discard(query_id);
}

// A running query stays registered with its cursor and only has its token cancelled. A cancel for
// an unknown id is remembered for take_pending_cancel to find.
void QueryRegistry::cancel_query(std::string_view query_id) {
    if (auto query = running.get(query_id)) {
        (*query)->cancel.cancel();
        return;
    }
    if (results.contains(query_id)) return;
    const std::uint64_t now = now_epoch_ms();
    // The wall clock can step back; an unsigned difference would then wrap to a huge age, so a
    // time ahead of now counts as age 0.
    const auto age = [now](std::uint64_t at) { return now > at ? now - at : 0; };
    pending_cancels.remove_if(
        [&](const std::string&, std::uint64_t at) { return age(at) >= kPendingCancelTtlMs; });
    // Expired entries were removed first so that they take no room. If the map is still full, this
    // cancel is not remembered.
    if (pending_cancels.size() >= kMaxPendingCancels) return;
    pending_cancels.insert(std::string(query_id), now);
}

bool QueryRegistry::take_pending_cancel(std::string_view query_id, std::uint64_t now_ms) {
    // The entry is removed whether or not it is still valid, so one remembered cancel can stop at
    // most one start. An age of exactly 30000 ms is expired, the same limit cancel_query uses when
    // it clears old entries.
    auto at = pending_cancels.remove(query_id);
    if (!at) return false;
    const std::uint64_t age = now_ms > *at ? now_ms - *at : 0;
    return age < kPendingCancelTtlMs;
}

void QueryRegistry::dispose_query(std::string_view query_id) {
    // The latch is ignored: disposal does not wait for a fetch in progress to let go.
    withdraw_query(query_id);
}

// Removes the record before cancelling, so no later lookup finds a query that is being stopped.
// Answers null when the id is not running.
std::shared_ptr<EndLatch> QueryRegistry::stop_running(std::string_view query_id) {
    auto query = running.remove(query_id);
    if (!query) return nullptr;
    (*query)->cancel.cancel();
    // Releases the engine's result and stops its producer; a fetch in progress holds the cursor and sees the
    // cancellation through it instead.
    (*query)->take_cursor().reset();
    // The latch is shared and outlives the record. With no other holder, the record dies as this
    // function returns and the latch is already open for the caller.
    return (*query)->end_latch();
}

std::shared_ptr<EndLatch> QueryRegistry::withdraw_query(std::string_view query_id) {
    std::shared_ptr<EndLatch> latch = stop_running(query_id);
    std::uint64_t freed = discard_full_values(query_id);
    // `kept` ends with this statement, so its memory is really free before release_freed_memory
    // runs.
    if (auto kept = results.remove(query_id)) freed += kept->page_rows.memory_bytes();
    release_freed_memory(freed);
    return latch;
}

DisposedQueries QueryRegistry::dispose_connection_queries(std::string_view connection_id,
                                                          std::optional<std::string_view> kept_result) {
    DisposedQueries disposed;
    // Ids are collected first and acted on after the walk, because stopping a query removes it
    // from the map being walked, which takes shard locks again.
    std::vector<std::string> ids;
    running.for_each([&](const std::string& id, const std::shared_ptr<RunningQuery>& query) {
        if (query->connection_id == connection_id) ids.push_back(id);
    });
    for (const auto& id : ids) {
        // The kept id loses its cursor but not its rows or full values. With no kept_result the
        // comparison is false for each id, and all are withdrawn.
        auto latch = id == kept_result ? stop_running(id) : withdraw_query(id);
        if (latch) disposed.latches_.push_back(std::move(latch));
    }

    // A second pass finds results whose query had already stopped running; those withdrawn above
    // are gone by now.
    ids.clear();
    results.for_each([&](const std::string& id, const QueryState& state) {
        if (state.connection_id == connection_id && id != kept_result) ids.push_back(id);
    });
    std::uint64_t freed = 0;
    for (const auto& id : ids) {
        if (auto kept = results.remove(id)) freed += kept->page_rows.memory_bytes();
        freed += discard_full_values(id);
    }
    release_freed_memory(freed);
    return disposed;
}

const PageRows::Chunk* PageRows::find_chunk(std::uint64_t offset) const {
    // Offset 10000 falls in chunk 2, at row 1808 of it. The answer is null both past the last
    // chunk and for a gap no page has filled.
    const std::uint64_t index = offset / kChunkRows;
    return index < chunks_.size() ? chunks_[index].get() : nullptr;
}

PageRows::Chunk& PageRows::chunk_for(std::uint64_t offset) {
    const std::uint64_t index = offset / kChunkRows;
    // Skipped chunks stay null until a page reaches them. Growing moves only the pointers, so
    // references to existing chunks remain valid.
    if (index >= chunks_.size()) chunks_.resize(index + 1);
    std::unique_ptr<Chunk>& chunk = chunks_[index];
    if (!chunk) {
        chunk = std::make_unique<Chunk>();
        chunk->widths = std::make_unique<std::uint32_t[]>(kChunkRows);
        std::fill_n(chunk->widths.get(), kChunkRows, kAbsent);
        // The slot layout depends on the number of key columns, so these must be settled before
        // the first chunk is made and not change after.
        const std::size_t slots = kChunkRows * key_columns_.size();
        if (slots > 0) {
            chunk->kinds = std::make_unique<std::uint8_t[]>(slots);
            chunk->values = std::make_unique<std::uint64_t[]>(slots);
        }
    }
    return *chunk;
}

bool PageRows::contains(std::uint64_t offset) const {
    const Chunk* chunk = find_chunk(offset);
    return chunk && chunk->widths[offset % kChunkRows] != kAbsent;
}

std::optional<std::size_t> PageRows::width(std::uint64_t offset) const {
    if (!contains(offset)) return std::nullopt;
    return find_chunk(offset)->widths[offset % kChunkRows];
}

std::optional<CellValue> PageRows::cell(std::uint64_t offset, std::size_t column) const {
    if (!contains(offset)) return std::nullopt;
    const auto key = std::find(key_columns_.begin(), key_columns_.end(), column);
    if (key == key_columns_.end()) return std::nullopt;
    // Slots run row by row: with two key columns, the second key of offset 4099 is in row 3 of its
    // chunk, slot 3 * 2 + 1 = 7.
    const std::size_t slot =
        (offset % kChunkRows) * key_columns_.size() + static_cast<std::size_t>(key - key_columns_.begin());
    const Chunk& chunk = *find_chunk(offset);
    // Has to be tested before load_cell, which does not know this marker and would take the slot's
    // value for a text reference.
    if (chunk.kinds[slot] == kCutKind) return std::nullopt;
    return load_cell(chunk, slot);
}

std::size_t PageRows::memory_bytes() const {
    std::size_t chunks = 0;
    for (const auto& chunk : chunks_) chunks += chunk ? 1 : 0;
    // Each key cell takes 9 bytes, one for the kind and eight for the value, so a chunk with two
    // keys counts 4096 * 22 = 90112 bytes.
    std::size_t bytes = chunks * kChunkRows * (sizeof(std::uint32_t) + key_columns_.size() * 9);
    for (std::size_t size : block_sizes_) bytes += size;
    return bytes;
}

std::uint64_t PageRows::store_text(std::string_view text, std::optional<std::uint64_t> full_len) {
    const std::size_t header = full_len ? 16 : 8;
    const std::size_t need = header + text.size();
    if (blocks_.empty() || block_used_ + need > block_sizes_.back()) {
        // A text too long for a normal block gets one of exactly its size, which is then full, so
        // the next text opens another. The unused tail of the previous block is not returned to.
        const std::size_t size = std::max(kTextBlockBytes, need);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        block_sizes_.push_back(size);
        block_used_ = 0;
    }
    char* at = blocks_.back().get() + block_used_;
    const std::uint64_t length = text.size();
    // Texts are packed without padding, so a length may sit at any address; memcpy avoids an
    // unaligned access.
    std::memcpy(at, &length, 8);
    if (full_len) std::memcpy(at + 8, &*full_len, 8);
    if (!text.empty()) std::memcpy(at + header, text.data(), text.size());
    // Block index in the high half, start within the block in the low half: block 2, byte 40 gives
    // 8589934632. A start is always below 64 KiB, because an oversized block holds a single text
    // at 0.
    const std::uint64_t ref = (static_cast<std::uint64_t>(blocks_.size() - 1) << 32) | block_used_;
    block_used_ += need;
    return ref;
}

void PageRows::store_cell(Chunk& chunk, std::size_t slot, CellView cell) {
    auto kind = static_cast<std::uint8_t>(cell.kind);
    std::uint64_t value = 0;
    switch (cell.kind) {
        case CellKind::Null: break;
        case CellKind::Bool: value = cell.flag ? 1 : 0; break;
        case CellKind::Bytes: value = store_text(cell.text, cell.len); break;
        case CellKind::Number:
            // "42" is stored as the value 42 with the integer bit set and uses no block space;
            // "1.50" goes to the blocks as text.
            if (auto integer = canonical_integer(cell.text)) {
                kind |= kIntegerBit;
                value = static_cast<std::uint64_t>(*integer);
                break;
            }
            value = store_text(cell.text, std::nullopt);
            break;
        default: value = store_text(cell.text, std::nullopt); break;
    }
    chunk.kinds[slot] = kind;
    chunk.values[slot] = value;
}

CellValue PageRows::load_cell(const Chunk& chunk, std::size_t slot) const {
    const std::uint8_t byte = chunk.kinds[slot];
    const std::uint64_t value = chunk.values[slot];
    // The integer bit is not part of the CellKind and must be masked off before the cast.
    const auto kind = static_cast<CellKind>(byte & ~kIntegerBit);
    if (byte & kIntegerBit) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(value)).ptr;
        return CellValue::number(std::string(digits, end));
    }
    switch (kind) {
        case CellKind::Null: return CellValue::null();
        case CellKind::Bool: return CellValue::boolean(value != 0);
        default: break;
    }
    // Undoes the packing of store_text; the header is 16 bytes for Bytes and 8 for other text, and
    // both sides must agree on this.
    const char* at = blocks_[value >> 32].get() + (value & 0xffffffffu);
    std::uint64_t length = 0;
    std::memcpy(&length, at, 8);
    if (kind == CellKind::Bytes) {
        std::uint64_t full_len = 0;
        std::memcpy(&full_len, at + 8, 8);
        return CellValue::bytes_encoded(std::string(at + 16, length), full_len);
    }
    return CellValue{kind, false, 0, std::string(at + 8, length)};
}

void keep_page_rows(const std::vector<std::string>& pk_columns, const std::vector<ColumnMeta>& columns,
                    const PageCells& rows, const std::vector<FullValue>& full_values,
                    std::uint64_t row_offset, PageRows& page_rows, const std::vector<CellTruncation>& cut_cells) {
    // Runs for the first page only; later calls ignore pk_columns, since existing slots depend on
    // this choice. A name without a matching column is skipped, and among equal column names the
    // first wins.
    if (!page_rows.keys_set_) {
        for (const auto& name : pk_columns) {
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (equals_ignore_ascii_case(columns[i].name, name)) {
                    page_rows.key_columns_.push_back(i);
                    break;
                }
            }
        }
        // Set even when no key was found, so a later page cannot add columns after chunks were
        // laid out without them.
        page_rows.keys_set_ = true;
    }
    const auto& keys = page_rows.key_columns_;
    // The full value of a cut key cell stands in for its preview.
    const auto full_value = [&](std::size_t row, std::size_t col) -> const CellValue* {
        for (const FullValue& fv : full_values) {
            if (fv.row == row && fv.col == col) return &fv.value;
        }
        return nullptr;
    };
    const auto was_cut = [&](std::size_t row, std::size_t col) {
        return std::ranges::any_of(cut_cells,
                                   [&](const CellTruncation& t) { return t.row == row && t.col == col; });
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::uint64_t offset = row_offset + i;
        PageRows::Chunk& chunk = page_rows.chunk_for(offset);
        const std::size_t at = offset % PageRows::kChunkRows;
        const RowView row = rows[i];
        // A row delivered again under the same offset is overwritten and not counted twice.
        if (chunk.widths[at] == PageRows::kAbsent) ++page_rows.count_;
        chunk.widths[at] = static_cast<std::uint32_t>(row.size());
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const std::size_t slot = at * keys.size() + k;
            CellView cell;
            if (keys[k] < row.size()) {
                const CellValue* full = full_values.empty() ? nullptr : full_value(i, keys[k]);
                // Full values and cuts are looked up by position in the page, i, not by absolute
                // offset. A full value takes precedence; only a cut cell without one is marked
                // missing.
                if (full == nullptr && !cut_cells.empty() && was_cut(i, keys[k])) {
                    chunk.kinds[slot] = kCutKind;
                    continue;
                }
                cell = full ? CellView(*full) : row[keys[k]];
            }
            page_rows.store_cell(chunk, slot, cell);
        }
    }
}

}  // namespace vennart
