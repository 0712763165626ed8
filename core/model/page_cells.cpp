/*
 * Stores a page's cells in flat arrays and reads them back as views. Each add method puts any
 * payload into bytes_ and then records the cell's kind and end offset through push_cell; end_row
 * turns the cells added since the last row into a closed row. Starts are not stored: a cell or row
 * begins where the one before it ends, so the offset arrays must stay cumulative. When JSON is on,
 * the same calls also extend json_, and its separators are worked out from the cell and row counts
 * before those change.
 */
#include "core/model/page_cells.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include <openssl/evp.h>

#include "core/model/json_write.hpp"

namespace vennart {

namespace {

constexpr std::size_t kLenBytes = sizeof(std::uint64_t);

// The fixed start of each kind's object; only the value is escaped.
constexpr std::string_view kObjectStart[] = {
    R"({"type":"Null")",   R"({"type":"Bool","value":)", R"({"type":"Number","value":)",
    R"({"type":"Text","value":)", R"({"type":"Bytes","base64":)", R"({"type":"Time","value":)",
    R"({"type":"Json","value":)"};

}  // namespace

std::uint64_t cell_size(CellView cell) {
    switch (cell.kind) {
        case CellKind::Null:
        case CellKind::Bool: return 1;
        default: return cell.text.size();
    }
}

std::uint64_t row_size(const Row& row) {
    std::uint64_t total = 0;
    for (const CellValue& cell : row) total += cell_size(cell);
    return total;
}

// Number and Json values are written as quoted, escaped strings like Text, so a Number cell
// holding 12 becomes {"type":"Number","value":"12"}.
void append_cell_json(std::string& out, CellView cell) {
    const auto kind = static_cast<std::size_t>(cell.kind);
    if (kind >= std::size(kObjectStart)) {
        // A kind outside the list: its tag alone.
        out += R"({"type":)";
        append_json_string(out, cell_kind_name(cell.kind));
        out.push_back('}');
        return;
    }
    out += kObjectStart[kind];
    switch (cell.kind) {
        case CellKind::Null: break;
        case CellKind::Bool: out += cell.flag ? "true" : "false"; break;
        case CellKind::Bytes: {
            append_json_string(out, cell.text);
            // This is the length of the original data, which can be more than the Base64 text
            // decodes to when only a preview was kept.
            out += R"(,"len":)";
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, cell.len).ptr;
            out.append(digits, end);
            break;
        }
        default: append_json_string(out, cell.text); break;
    }
    out.push_back('}');
}

// `col` must be below size(): the index is simply added to the row's first cell, and only at()
// compares it with the row's length.
CellView RowView::operator[](std::size_t col) const {
    return page_->cell(first_ + col);
}

CellView RowView::at(std::size_t col) const {
    if (col >= count_) throw std::out_of_range("RowView::at");
    return (*this)[col];
}

Row RowView::to_row() const {
    Row row;
    row.reserve(count_);
    for (CellView cell : *this) row.push_back(cell.value());
    return row;
}

PageCells::PageCells(std::initializer_list<Row> rows) {
    for (const Row& row : rows) add_row(row);
}

PageCells::PageCells(const std::vector<Row>& rows) {
    for (const Row& row : rows) add_row(row);
}

void PageCells::write_json() {
    json_on_ = true;
}

// Must run before push_cell, because an open row with no cells is how it recognises the row's
// first cell. That cell writes the row's opening bracket, after a comma if a closed row precedes
// it.
void PageCells::before_json_cell() {
    if (open_row_cells() == 0) {
        if (!row_ends_.empty()) json_.push_back(',');
        json_.push_back('[');
    } else {
        json_.push_back(',');
    }
}

// Records the current size of bytes_ as the cell's end, so the payload must already be appended.
// Null and Bool append nothing and get an empty range.
void PageCells::push_cell(std::uint8_t kind_byte) {
    kinds_.push_back(kind_byte);
    ends_.push_back(bytes_.size());
}

void PageCells::add_null() {
    if (json_on_) {
        before_json_cell();
        json_ += kObjectStart[0];
        json_.push_back('}');
    }
    push_cell(static_cast<std::uint8_t>(CellKind::Null));
    open_row_bytes_ += 1;
}

void PageCells::add_bool(bool value) {
    if (json_on_) {
        before_json_cell();
        append_cell_json(json_, CellView(CellKind::Bool, value, {}, 0));
    }
    // The value shares the byte with the kind, which must therefore stay below 0x80.
    push_cell(static_cast<std::uint8_t>(static_cast<std::uint8_t>(CellKind::Bool) | (value ? kFlagBit : 0)));
    open_row_bytes_ += 1;
}

void PageCells::add_text(CellKind kind, std::string_view text) {
    if (json_on_) {
        before_json_cell();
        append_cell_json(json_, CellView(kind, false, text, 0));
    }
    bytes_.append(text);
    push_cell(static_cast<std::uint8_t>(kind));
    open_row_bytes_ += text.size();
}

// The size counted towards the budget is that of the Base64 text, without the eight length bytes
// stored in front of it.
void PageCells::add_bytes(std::span<const unsigned char> data) {
    if (json_on_) before_json_cell();
    const auto kept = data.first(std::min(data.size(), kBytesPreviewLimit));
    const std::uint64_t full_len = data.size();
    const std::size_t start = bytes_.size();
    // Base64 turns each started group of three bytes into four characters: 256 bytes make 86
    // groups and 344 characters.
    const std::size_t encoded = 4 * ((kept.size() + 2) / 3);
    bytes_.resize(start + kLenBytes + encoded);
    std::memcpy(bytes_.data() + start, &full_len, kLenBytes);
    if (!kept.empty()) {
        // EVP_EncodeBlock also writes a terminating NUL after the text; it lands on the string's
        // own terminator, so the resize needs no extra byte.
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(bytes_.data() + start + kLenBytes), kept.data(),
                        static_cast<int>(kept.size()));
    }
    push_cell(static_cast<std::uint8_t>(CellKind::Bytes));
    open_row_bytes_ += encoded;
    // The JSON object comes last here because its Base64 text is read back from the cell just
    // stored, while the separator had to be written before the cell was counted.
    if (json_on_) append_cell_json(json_, cell(kinds_.size() - 1));
}

// Takes the Base64 text as it is, without decoding or shortening it, and stores it in the layout
// add_bytes uses, so cell() reads both alike.
void PageCells::add_bytes_encoded(std::string_view base64, std::uint64_t full_len) {
    if (json_on_) {
        before_json_cell();
        append_cell_json(json_, CellView(CellKind::Bytes, false, base64, full_len));
    }
    const std::size_t start = bytes_.size();
    bytes_.resize(start + kLenBytes);
    std::memcpy(bytes_.data() + start, &full_len, kLenBytes);
    bytes_.append(base64);
    push_cell(static_cast<std::uint8_t>(CellKind::Bytes));
    open_row_bytes_ += base64.size();
}

void PageCells::add(CellView c) {
    switch (c.kind) {
        case CellKind::Null: add_null(); break;
        case CellKind::Bool: add_bool(c.flag); break;
        case CellKind::Bytes: add_bytes_encoded(c.text, c.len); break;
        default: add_text(c.kind, c.text); break;
    }
}

// Cells already in the open row become the start of this row.
void PageCells::add_row(std::span<const CellValue> row) {
    for (const CellValue& c : row) add(c);
    end_row();
}

void PageCells::end_row() {
    if (json_on_) {
        if (open_row_cells() == 0) {
            // No cell was added, so before_json_cell never ran and the separator and both brackets
            // are written here. This has to happen before row_ends_ grows, or the first row would
            // get a comma.
            if (!row_ends_.empty()) json_.push_back(',');
            json_ += "[]";
        } else {
            json_.push_back(']');
        }
        json_row_ends_.push_back(json_.size());
    }
    row_ends_.push_back(kinds_.size());
    budget_bytes_ += open_row_bytes_;
    open_row_bytes_ = 0;
}

// Call write_json() first if the page is to keep JSON, since the text buffers are reserved only
// when it is on.
void PageCells::reserve_like(const PageCells& other) {
    // A little more than the last page, so that a slightly larger page does not double every buffer.
    const auto room = [](std::size_t n) { return n + n / 8; };
    kinds_.reserve(room(other.kinds_.size()));
    ends_.reserve(room(other.ends_.size()));
    bytes_.reserve(room(other.bytes_.size()));
    row_ends_.reserve(room(other.row_ends_.size()));
    if (json_on_) {
        json_.reserve(room(other.json_.size()));
        json_row_ends_.reserve(room(other.json_row_ends_.size()));
    }
}

void PageCells::reserve_rows(std::size_t rows) {
    row_ends_.reserve(rows);
    if (json_on_) json_row_ends_.reserve(rows);
}

// With row_ends_ {2, 2, 5}, row 1 is empty and row 2 starts at cell 2 with three cells. The row
// must be below size().
RowView PageCells::operator[](std::size_t row) const {
    const std::size_t first = row == 0 ? 0 : row_ends_[row - 1];
    return RowView(*this, first, row_ends_[row] - first);
}

// Undoes the packing: the flag bit is masked off the kind, and for Bytes the first eight bytes of
// the payload are the full length. The view points into bytes_, so adding cells can invalidate it.
CellView PageCells::cell(std::size_t index) const {
    const std::uint8_t byte = kinds_[index];
    const auto kind = static_cast<CellKind>(byte & ~kFlagBit);
    const std::size_t begin = cell_begin(index);
    const std::size_t end = ends_[index];
    if (kind == CellKind::Bytes) {
        std::uint64_t full_len = 0;
        std::memcpy(&full_len, bytes_.data() + begin, kLenBytes);
        return CellView(kind, false, std::string_view(bytes_).substr(begin + kLenBytes, end - begin - kLenBytes),
                        full_len);
    }
    return CellView(kind, (byte & kFlagBit) != 0, std::string_view(bytes_).substr(begin, end - begin), 0);
}

std::uint64_t PageCells::row_size(std::size_t row) const {
    std::uint64_t total = 0;
    for (CellView c : (*this)[row]) total += cell_size(c);
    return total;
}

// An empty text means JSON is on but nothing was written, while nullopt means the caller must
// write the rows from the cells. Close the open row first, as its text is already in the buffer.
std::optional<std::string_view> PageCells::json() const {
    if (!json_on_) return std::nullopt;
    return std::string_view(json_);
}

std::vector<Row> PageCells::to_rows() const {
    std::vector<Row> rows;
    rows.reserve(size());
    for (RowView row : *this) rows.push_back(row.to_row());
    return rows;
}

PageCells PageCells::slice(std::size_t first, std::size_t last) const {
    PageCells out;
    last = std::min(last, size());
    // An empty range gives a default page with JSON off, even if this page keeps it. Past this
    // check `last` is at least 1, which the `last - 1` look-ups below rely on.
    if (first >= last) return out;
    const std::size_t cell_first = first == 0 ? 0 : row_ends_[first - 1];
    const std::size_t cell_last = row_ends_[last - 1];
    const std::size_t byte_first = cell_begin(cell_first);
    const std::size_t byte_last = cell_last == 0 ? 0 : ends_[cell_last - 1];
    out.kinds_.assign(kinds_.begin() + static_cast<std::ptrdiff_t>(cell_first),
                      kinds_.begin() + static_cast<std::ptrdiff_t>(cell_last));
    out.ends_.reserve(cell_last - cell_first);
    // Offsets are rebased to start at zero in the new page: cell ends by the first byte copied,
    // row ends by the first cell copied.
    for (std::size_t i = cell_first; i < cell_last; ++i) out.ends_.push_back(ends_[i] - byte_first);
    out.bytes_.assign(bytes_, byte_first, byte_last - byte_first);
    out.row_ends_.reserve(last - first);
    for (std::size_t r = first; r < last; ++r) out.row_ends_.push_back(row_ends_[r] - cell_first);
    for (std::size_t r = 0; r < out.size(); ++r) out.budget_bytes_ += out.row_size(r);
    if (json_on_) {
        out.json_on_ = true;
        // Each row's text after the first starts with the comma that separates it from the one before.
        const std::size_t text_first = first == 0 ? 0 : json_row_ends_[first - 1] + 1;
        out.json_.assign(json_, text_first, json_row_ends_[last - 1] - text_first);
        out.json_row_ends_.reserve(last - first);
        for (std::size_t r = first; r < last; ++r) out.json_row_ends_.push_back(json_row_ends_[r] - text_first);
    }
    return out;
}

// Also turns JSON off, so cells added later do not start a text that lacks the earlier rows.
void PageCells::drop_json() {
    json_on_ = false;
    json_.clear();
    json_.shrink_to_fit();
    json_row_ends_.clear();
}

void PageCells::keep_first(std::size_t count) {
    // Nothing changes in this case, and the open row and the JSON stay. Otherwise the open row's
    // cells go along with the dropped rows.
    if (count >= size()) return;
    drop_json();
    row_ends_.resize(count);
    // Read after row_ends_ is cut, so it gives the new cell count; likewise ends_ must be cut
    // before its last entry can size bytes_.
    const std::size_t cells = closed_cells();
    kinds_.resize(cells);
    ends_.resize(cells);
    bytes_.resize(cells == 0 ? 0 : ends_.back());
    open_row_bytes_ = 0;
    budget_bytes_ = 0;
    // Sizes per row are not stored, so the total is added up again from the rows that remain.
    for (std::size_t r = 0; r < size(); ++r) budget_bytes_ += row_size(r);
}

void PageCells::set_kind(std::size_t row, std::size_t col, CellKind kind) {
    const std::size_t first = row == 0 ? 0 : row_ends_[row - 1];
    // Only the kind byte is replaced and the payload stays, so both kinds must store plain text;
    // Bytes would not fit because of its length prefix. The budget is unaffected, as text kinds
    // are measured alike.
    kinds_[first + col] = static_cast<std::uint8_t>(kind);
    drop_json();
}

// Compares closed rows cell by cell. Open cells, budgets and JSON text play no part, so a page
// with JSON can equal one without.
bool PageCells::operator==(const PageCells& other) const {
    if (size() != other.size()) return false;
    for (std::size_t r = 0; r < size(); ++r) {
        const RowView a = (*this)[r];
        const RowView b = other[r];
        if (a.size() != b.size()) return false;
        for (std::size_t c = 0; c < a.size(); ++c) {
            if (!(a[c] == b[c])) return false;
        }
    }
    return true;
}

}  // namespace vennart
