// The cells of one result page, owned by the page in one arena: no allocation per cell or per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/cell_value.hpp"

namespace vennart {

// One cell read in place, from a page or from a CellValue; valid while what it was read from lives
// unchanged. `text` is the value of Number, Text, Time and Json and the Base64 of Bytes, `flag` the value
// of Bool, `len` the full length in bytes of Bytes.
struct CellView {
    CellKind kind = CellKind::Null;
    bool flag = false;
    std::string_view text;
    std::uint64_t len = 0;

    CellView() = default;
    CellView(CellKind kind, bool flag, std::string_view text, std::uint64_t len)
        : kind(kind), flag(flag), text(text), len(len) {}
    // NOLINTNEXTLINE(google-explicit-constructor): a CellValue is read the same way as a page's cell.
    CellView(const CellValue& cell) : kind(cell.kind), flag(cell.flag), text(cell.text), len(cell.len) {}

    bool is_null() const { return kind == CellKind::Null; }
    // An owned copy, for the few places that keep one value beyond its page.
    CellValue value() const { return CellValue{kind, flag, len, std::string(text)}; }

    friend bool operator==(const CellView& a, const CellView& b) {
        return a.kind == b.kind && a.flag == b.flag && a.text == b.text && a.len == b.len;
    }
};

// Size of a cell for page byte budgets: Null and Bool count 1, text kinds their byte length, Bytes the
// length of its Base64 text.
std::uint64_t cell_size(CellView cell);
std::uint64_t row_size(const Row& row);

// Appends the cell's JSON object (`{"type":…}`), the one form every page and answer uses.
void append_cell_json(std::string& out, CellView cell);

class PageCells;

// Walks a page's cells (CellView) or rows (RowView) by index.
template <class Value>
class PageIterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    PageIterator() = default;
    PageIterator(const PageCells* page, std::size_t index) : page_(page), index_(index) {}
    Value operator*() const;
    PageIterator& operator++() {
        ++index_;
        return *this;
    }
    PageIterator operator++(int) {
        PageIterator before = *this;
        ++index_;
        return before;
    }
    bool operator==(const PageIterator& other) const { return index_ == other.index_; }

  private:
    const PageCells* page_ = nullptr;
    std::size_t index_ = 0;
};

// One row of a page, read in place.
class RowView {
  public:
    using iterator = PageIterator<CellView>;

    RowView(const PageCells& page, std::size_t first_cell, std::size_t count)
        : page_(&page), first_(first_cell), count_(count) {}

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    CellView operator[](std::size_t col) const;
    // Throws std::out_of_range past the row's end, as a vector's at() does.
    CellView at(std::size_t col) const;
    CellView front() const { return (*this)[0]; }
    CellView back() const { return (*this)[count_ - 1]; }
    iterator begin() const { return {page_, first_}; }
    iterator end() const { return {page_, first_ + count_}; }
    // An owned copy of the row.
    Row to_row() const;

  private:
    const PageCells* page_;
    std::size_t first_;
    std::size_t count_;
};

// A page's rows. The producer appends cells to the open row and closes it with end_row(); readers see
// closed rows only.
//
// Layout: one kind byte per cell (the Bool value in its top bit), the end offset of each cell's payload in
// one byte buffer (Bytes: its full length as 8 bytes, then the Base64 text), and the end cell of each row.
//
// With write_json() the rows' JSON (`[cell,…],[…]`, the outer brackets left to the writer) is written
// beside the cells as they are added, by whoever builds the page, so that whoever answers with it only
// copies the text. Any change to rows already added (keep_first, set_kind) drops that text; the page is
// then written from its cells.
class PageCells {
  public:
    using iterator = PageIterator<RowView>;

    PageCells() = default;
    // Copies of whole rows, for readers of JSON requests and for tests.
    PageCells(std::initializer_list<Row> rows);
    // NOLINTNEXTLINE(google-explicit-constructor)
    PageCells(const std::vector<Row>& rows);

    // --- building ---------------------------------------------------------------------------------------
    // Keeps the rows' JSON from now on; call before the first cell.
    void write_json();
    void add_null();
    void add_bool(bool value);
    // Number, Text, Time or Json.
    void add_text(CellKind kind, std::string_view text);
    // At most the first 256 bytes are kept, Base64-encoded, with the full length.
    void add_bytes(std::span<const unsigned char> data);
    void add_bytes_encoded(std::string_view base64, std::uint64_t full_len);
    void add(CellView cell);
    void add_row(std::span<const CellValue> row);
    // Closes the open row (which may hold no cells).
    void end_row();
    // Cells added to the open row so far.
    std::size_t open_row_cells() const { return kinds_.size() - closed_cells(); }
    // The size of the closed rows by the page byte budget's measure.
    std::uint64_t budget_bytes() const { return budget_bytes_; }
    // Room for about as much as `other` holds, so that a producer's next page does not grow step by step.
    void reserve_like(const PageCells& other);
    void reserve_rows(std::size_t rows);

    // --- reading ----------------------------------------------------------------------------------------
    std::size_t size() const { return row_ends_.size(); }
    bool empty() const { return row_ends_.empty(); }
    RowView operator[](std::size_t row) const;
    RowView front() const { return (*this)[0]; }
    RowView back() const { return (*this)[size() - 1]; }
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }
    // Cells of the closed rows and the open one, in order.
    std::size_t cell_count() const { return kinds_.size(); }
    CellView cell(std::size_t index) const;
    std::uint64_t row_size(std::size_t row) const;
    // The rows' JSON text when it was written with the cells (see write_json).
    std::optional<std::string_view> json() const;
    // Owned copies.
    std::vector<Row> to_rows() const;
    // Rows [first, last) as a page of their own, their JSON with them when it was written.
    PageCells slice(std::size_t first, std::size_t last) const;

    // --- changing rows already added --------------------------------------------------------------------
    // Drops every row from `count` on.
    void keep_first(std::size_t count);
    // Changes the kind of a text cell (Text to Json and back).
    void set_kind(std::size_t row, std::size_t col, CellKind kind);

    bool operator==(const PageCells& other) const;

  private:
    static constexpr std::uint8_t kFlagBit = 0x80;

    std::size_t closed_cells() const { return row_ends_.empty() ? 0 : row_ends_.back(); }
    std::size_t cell_begin(std::size_t index) const { return index == 0 ? 0 : ends_[index - 1]; }
    void push_cell(std::uint8_t kind_byte);
    void before_json_cell();
    void drop_json();

    std::vector<std::uint8_t> kinds_;
    std::vector<std::uint64_t> ends_;
    std::string bytes_;
    std::vector<std::size_t> row_ends_;
    std::uint64_t budget_bytes_ = 0;
    // The budget size of the open row's cells, moved to budget_bytes_ when it closes.
    std::uint64_t open_row_bytes_ = 0;
    bool json_on_ = false;
    std::string json_;
    // The end of each closed row's text in json_ (the row's separator is part of the next row's text).
    std::vector<std::size_t> json_row_ends_;
};

template <>
inline CellView PageIterator<CellView>::operator*() const {
    return page_->cell(index_);
}

template <>
inline RowView PageIterator<RowView>::operator*() const {
    return (*page_)[index_];
}

}  // namespace vennart
