// The streaming cursor over a page queue, shared by the engines whose producers run apart from the reader.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/engines/contract.hpp"
#include "core/engines/page_queue.hpp"

namespace vennart {

class QueueCursor : public ResultCursor {
  public:
    // Waits for the producer's column list. On failure or cancellation the queue is abandoned, so that a
    // producer still running stops at its next bounded push.
    static Result<std::unique_ptr<QueueCursor>> open(std::shared_ptr<PageQueue> queue,
                                                     const CancellationToken& cancel);

    QueueCursor(std::shared_ptr<PageQueue> queue, std::vector<ColumnMeta> columns,
                std::vector<std::optional<ColumnOrigin>> origins = {});
    // Tells the producer that nobody will read its pages any more.
    ~QueueCursor() override;
    QueueCursor(const QueueCursor&) = delete;
    QueueCursor& operator=(const QueueCursor&) = delete;

    const std::vector<ColumnMeta>& columns() const override { return columns_; }
    std::vector<std::optional<ColumnOrigin>> column_origins() const override { return origins_; }
    // The pages as the producer cut them (at the request's page size or the byte budget): the row limit and
    // the page index are not used.
    Result<CursorPage> next_page(std::uint32_t page_index, std::uint32_t row_limit,
                                 CancellationToken cancel) override;

  private:
    std::shared_ptr<PageQueue> queue_;
    std::vector<ColumnMeta> columns_;
    std::vector<std::optional<ColumnOrigin>> origins_;
};

// Runs `producer` on a thread of its own and answers the streaming cursor over its queue once the column
// list is there. The cursor owns the thread: dropping it fires `stop` (which the producer watches) and
// joins the thread; a start that fails does the same before it answers.
Result<std::unique_ptr<ResultCursor>> start_producer_thread(std::shared_ptr<PageQueue> queue,
                                                            CancellationToken stop,
                                                            const CancellationToken& cancel,
                                                            std::move_only_function<void()> producer);

}  // namespace vennart
