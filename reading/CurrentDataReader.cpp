#include "reading/ReadingFailure.h"
#include "reading/ReadingRunner.h"
#include "reading/ShownResult.h"
#include "records/ArchiveRecords.h"

namespace trv4 {
namespace {

struct CurrentValueRow {
    std::uint32_t step;
    int field;
};

// In the order of the tab's rows, which is not the order of the steps.
constexpr CurrentValueRow kCurrentValueRows[] = {
    {5, 1},   // date and time
    {36, 1},  // software version
    {31, 1},  // pressure
    {32, 1},  // temperature
    {33, 1},  // flow
    {6, 3},   // volume at working conditions: the third field
    {34, 1},  // standard volume
};

}  // namespace

ReadingEnd ReadingRunner::ReadCurrentData() {
    FrameTexts texts{"Выполняется чтение текущих данных...",
                     "Чтение текущих данных прервано пользователем.",
                     "Чтение текущих данных завершено.", "Ошибка чтения текущих данных!"};
    FrameHooks hooks;
    hooks.prepare = [this] {
        for (int row = 0; row < 7; ++row) SetCurrentValue(observer_, context_.Result, row, "");
    };
    hooks.read = [this, &texts] {
        int row = 0;
        for (const auto& value : kCurrentValueRows) {
            bool carrierLost = false;
            // A row that fails shows ERROR and the reading goes on.
            try {
                MeterExchange& exchange = context_.Exchange;
                const ExchangeResult result = RunSteps(value.step, value.step, 3);
                carrierLost = result == ExchangeResult::CarrierLost;
                if (result != ExchangeResult::Ok) throw ReadingFailure("ERROR");
                const std::string text = ReplyField(exchange.Received.Text(), value.field);
                if (value.step == 5) context_.MeterClock = text;
                SetCurrentValue(observer_, context_.Result, row, text);
            } catch (...) {
                SetCurrentValue(observer_, context_.Result, row, "ERROR");
            }
            // But over a call that is gone no row can be read: the reading fails with it.
            if (carrierLost) throw ReadingFailure(texts.failed);
            ++row;
        }
    };
    return RunFrame(texts, hooks);
}

}  // namespace trv4
