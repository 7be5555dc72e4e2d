// Queued events: record layout and decoding, queue limit, wait / kill / close precedence,
// time-outs, and delivery across threads.
#include "gentl_producer/events/event.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace std::chrono_literals;
using Testing::Watchdog;

// T has to have exactly the size of the queried value, because sizeof T is passed as the buffer
// size. On failure the check is recorded and the zero-initialized value is returned, so the
// caller's comparison still runs.
template <class T>
T info_value(IEvent& event, EVENT_INFO_CMD cmd)
{
    INFO_DATATYPE type{};
    T value{};
    size_t size = sizeof value;
    EXPECT_EQ(event.GetInfo(cmd, &type, &value, &size).code(), GC_ERR_SUCCESS);
    return value;
}

// Returns a view, not a copy, so the characters have to outlive its use. The string literals
// passed below do. The terminating NUL is not part of the view.
std::span<std::byte const> bytes_of(std::string_view text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

// ---------------------------------------------------------------------------------------------
// The info table of each event kind.

struct InfoCase {
    // Becomes the suffix of the test name, so it may contain only letters, digits and underscores.
    char const* name;
    // A plain function pointer, so each test run builds its own event and starts with an empty
    // queue and zero counts.
    std::shared_ptr<EventImplBase2> (*make)();
    // Written as a number in the table instead of the enum constant, so the test also pins the
    // value a consumer sees.
    int32_t type;
    // The whole record, against info_size for the largest single value decoded from it: 4 + 256 =
    // 260 for errors, and 48 + 600 = 648 for the other two kinds.
    size_t record_size;
    size_t info_size;
};

class EventInfoTable : public ::testing::TestWithParam<InfoCase> {};

TEST_P(EventInfoTable, AnswersTypeAndSizes)
{
    auto event = GetParam().make();
    EXPECT_EQ(info_value<int32_t>(*event, EVENT_EVENT_TYPE), GetParam().type);
    EXPECT_EQ(info_value<size_t>(*event, EVENT_SIZE_MAX), GetParam().record_size);
    EXPECT_EQ(info_value<size_t>(*event, EVENT_INFO_DATA_SIZE_MAX), GetParam().info_size);
    EXPECT_EQ(info_value<size_t>(*event, EVENT_NUM_IN_QUEUE), 0u);
    EXPECT_EQ(info_value<uint64_t>(*event, EVENT_NUM_FIRED), 0u);

    INFO_DATATYPE type{};
    size_t size = 8;
    uint64_t value = 0;
    // A custom command is one the event does not know. It is answered with the bare code, without
    // a text of its own, while the null-pointer checks below each name the parameter at fault.
    auto unknown = event->GetInfo(EVENT_INFO_CUSTOM_ID, &type, &value, &size);
    EXPECT_EQ(unknown.code(), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_FALSE(unknown.has_own_text());
    EXPECT_EQ(event->GetInfo(EVENT_SIZE_MAX, nullptr, &value, &size).text(), "piType == nullptr");
    EXPECT_EQ(event->GetInfo(EVENT_SIZE_MAX, &type, &value, nullptr).text(), "piSize == nullptr");
}

// The lambdas build the shared_ptr to the base class explicitly because a lambda converts to a
// function pointer only if its return type matches exactly.
INSTANTIATE_TEST_SUITE_P(Kinds, EventInfoTable,
    ::testing::Values(
        InfoCase{"Error", [] { return std::shared_ptr<EventImplBase2>(std::make_shared<ErrorEvent>()); }, 0, 260, 256},
        InfoCase{"Module",
            [] { return std::shared_ptr<EventImplBase2>(std::make_shared<GenApiEvent>(EVENT_MODULE)); }, 5, 648,
            600},
        InfoCase{"RemoteDevice",
            [] { return std::shared_ptr<EventImplBase2>(std::make_shared<GenApiEvent>(EVENT_REMOTE_DEVICE)); }, 4,
            648, 600}),
    [](auto const& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Records and their decoding.

TEST(ErrorEventRecord, CutsTheTextAndDecodesCodeTextAndSignExtendedNumber)
{
    ErrorEvent event;
    // 300 characters do not fit the 256-byte field: 255 are kept and the last byte is the
    // terminator.
    event.report_error(GC_ERR_CUSTOM_ID, std::string(300, 'x'));

    std::array<std::byte, 300> record{};
    // The buffer is 40 bytes longer than a record and filled with a marker, so a write past byte
    // 259 would be visible.
    record.fill(std::byte{0xEE});
    size_t size = record.size();
    ASSERT_EQ(event.GetData(record.data(), &size, 0).code(), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 260u);
    int32_t code;
    // The record is a plain byte array without the alignment of an int32_t, so numbers are copied
    // out of it instead of being read through a cast pointer.
    std::memcpy(&code, record.data(), 4);
    EXPECT_EQ(code, -10000);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(record.data()) + 4), std::string(255, 'x'));
    // The field runs from offset 4 to 4 + 256 - 1 = 259, so this byte is its terminator.
    EXPECT_EQ(record[259], std::byte{0});
    EXPECT_EQ(record[260], std::byte{0xEE}) << "nothing beyond the record is written";

    INFO_DATATYPE type{};
    int32_t id = 0;
    size_t out_size = sizeof id;
    ASSERT_EQ(event.GetDataInfo(record.data(), 260, EVENT_DATA_ID, &type, &id, &out_size).code(), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    EXPECT_EQ(id, -10000);

    uint64_t number = 0;
    out_size = sizeof number;
    ASSERT_EQ(event.GetDataInfo(record.data(), 260, EVENT_DATA_NUMID, &type, &number, &out_size).code(),
        GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    // The 32-bit code is widened with its sign before it becomes unsigned: -10000 turns into
    // 18446744073709541616. Widening without the sign would give 4294957296.
    EXPECT_EQ(number, 0ull - 10000ull);

    char text[300];
    out_size = sizeof text;
    ASSERT_EQ(event.GetDataInfo(record.data(), 260, EVENT_DATA_VALUE, &type, text, &out_size).code(), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    // The size of a string includes its NUL: 255 + 1.
    EXPECT_EQ(out_size, 256u);
    EXPECT_EQ(std::string(text), std::string(255, 'x'));

    // One byte short of a record is refused before anything is decoded. Error events answer with
    // "buffer too small" here, whereas GenApiEvent reports an invalid parameter for the same
    // mistake.
    auto small = event.GetDataInfo(record.data(), 259, EVENT_DATA_ID, &type, &id, &out_size);
    EXPECT_EQ(small.code(), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.text(), "Buffer too small, expected 260 bytes (259 provided)");
    auto unknown = event.GetDataInfo(record.data(), 260, EVENT_DATA_CUSTOM_ID, &type, &id, &out_size);
    EXPECT_EQ(unknown.code(), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_FALSE(unknown.has_own_text());
}

TEST(ErrorEventRecord, TextWithoutTerminatorInConsumerMemoryIsReadOnlyToTheFieldEnd)
{
    ErrorEvent event;
    // A record made up by the consumer: the text field has no NUL, and more text follows it.
    std::array<char, 400> record{};
    // The last byte stays 0, so a read that ran past the text field would end inside the array and
    // show up as a longer string instead of leaving the test's memory.
    std::fill(record.begin() + 4, record.end() - 1, 'y');
    INFO_DATATYPE type{};
    char text[400];
    size_t size = sizeof text;
    ASSERT_EQ(event.GetDataInfo(record.data(), 260, EVENT_DATA_VALUE, &type, text, &size).code(), GC_ERR_SUCCESS);
    // All 256 bytes of the field are text, and the output adds the NUL that the field lacks: 256 +
    // 1 = 257.
    EXPECT_EQ(size, 257u);
    EXPECT_EQ(std::string(text), std::string(256, 'y'));
}

TEST(GenApiEventRecord, ClampsDataAndDecodesIdValueAndNumber)
{
    GenApiEvent event(EVENT_MODULE);
    std::vector<std::byte> data(700);
    // The pattern repeats only every 256 bytes, so a copy shifted by a few bytes would not compare
    // equal.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::byte>(i * 7);
    event.report_event(0x4001, data);

    std::array<std::byte, 648> record{};
    size_t size = record.size();
    ASSERT_EQ(event.GetData(record.data(), &size, 0).code(), GC_ERR_SUCCESS);
    // Reads one 64-bit field. The record is laid out as id at 0, first number at 8 with its flag
    // at 16, second number at 24 with its flag at 32, data length at 40 and data from 48 to 647.
    auto field = [&](size_t offset) {
        uint64_t value;
        std::memcpy(&value, record.data() + offset, 8);
        return value;
    };
    EXPECT_EQ(field(0), 0x4001u);
    EXPECT_EQ(record[16], std::byte{0}) << "no first number";
    EXPECT_EQ(record[32], std::byte{0}) << "no second number";
    // The stored length is that of the bytes kept, not of the 700 reported, so a reader never goes
    // past the field.
    EXPECT_EQ(field(40), 600u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 600, record.begin() + 48));

    INFO_DATATYPE type{};
    char id[32];
    size_t out_size = sizeof id;
    ASSERT_EQ(event.GetDataInfo(record.data(), 648, EVENT_DATA_ID, &type, id, &out_size).code(), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_STREQ(id, "4001");
    // The id is written in hexadecimal without a prefix: four digits and the NUL.
    EXPECT_EQ(out_size, 5u);

    std::array<std::byte, 700> value{};
    out_size = value.size();
    ASSERT_EQ(event.GetDataInfo(record.data(), 648, EVENT_DATA_VALUE, &type, value.data(), &out_size).code(),
        GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_BUFFER);
    // The value is as long as the length field says, not as long as the 700-byte output buffer.
    EXPECT_EQ(out_size, 600u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 600, value.begin()));

    uint64_t number = 0;
    out_size = sizeof number;
    ASSERT_EQ(event.GetDataInfo(record.data(), 648, EVENT_DATA_NUMID, &type, &number, &out_size).code(),
        GC_ERR_SUCCESS);
    EXPECT_EQ(number, 0x4001u);

    // 647 is one byte less than a full record. The whole record is required even for the id, which
    // lies in the first 8 bytes.
    auto small = event.GetDataInfo(record.data(), 647, EVENT_DATA_NUMID, &type, &number, &out_size);
    EXPECT_EQ(small.code(), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(small.text(), "iInSize too small");
    EXPECT_EQ(event.GetDataInfo(nullptr, 648, EVENT_DATA_ID, &type, id, &out_size).text(), "pInBuffer == nullptr");
    EXPECT_EQ(event.GetDataInfo(record.data(), 648, EVENT_DATA_ID, nullptr, id, &out_size).text(),
        "piType == nullptr");
    EXPECT_EQ(event.GetDataInfo(record.data(), 648, EVENT_DATA_ID, &type, id, nullptr).text(), "piOutSize == nullptr");
}

TEST(GenApiEventRecord, OptionalNumbersCarryPresenceFlags)
{
    GenApiEvent event(EVENT_REMOTE_DEVICE);
    // Two reports wait in the queue and come out in this order, so the tuples in the loop have to
    // follow the same order.
    event.report_event(0xB444, {}, 17u, std::nullopt);
    event.report_event(0xB444, {}, std::nullopt, 42u);
    for (auto [first_flag, second_flag, first, second] :
        {std::tuple{1, 0, 17u, 0u}, std::tuple{0, 1, 0u, 42u}}) {
        std::array<std::byte, 648> record{};
        size_t size = record.size();
        ASSERT_EQ(event.GetData(record.data(), &size, 0).code(), GC_ERR_SUCCESS);
        uint64_t a, b, length;
        std::memcpy(&a, record.data() + 8, 8);
        std::memcpy(&b, record.data() + 24, 8);
        std::memcpy(&length, record.data() + 40, 8);
        // The flag is what tells an absent number from a real 0. In the first record the first
        // flag is 1 with 17 behind it, and the second flag is 0 with a stored 0.
        EXPECT_EQ(record[16], std::byte(first_flag));
        EXPECT_EQ(record[32], std::byte(second_flag));
        EXPECT_EQ(a, first);
        EXPECT_EQ(b, second);
        // An empty span gives a valid record whose data length is 0.
        EXPECT_EQ(length, 0u);
    }
}

TEST(GenApiEventRecord, DataLengthFromConsumerBytesIsClamped)
{
    // Nothing is reported to this event. GetDataInfo works only on the bytes it is handed, so a
    // hand-made record is enough.
    GenApiEvent event(EVENT_MODULE);
    std::array<std::byte, 648> record{};
    // More than the 600-byte data field can hold. If the length were taken as it stands, decoding
    // would read far beyond the 648-byte record.
    uint64_t const length = 5000;
    std::memcpy(record.data() + 40, &length, 8);
    INFO_DATATYPE type{};
    size_t size = 0;
    // A null output buffer asks only for the size, so the clamped length can be seen without
    // copying anything.
    ASSERT_EQ(event.GetDataInfo(record.data(), 648, EVENT_DATA_VALUE, &type, nullptr, &size).code(), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 600u);
}

// ---------------------------------------------------------------------------------------------
// Queue rules.

TEST(EventQueue, HoldsAtMostAThousandRecordsAndDropsTheRestUncounted)
{
    ErrorEvent event;
    // Codes 0 to 999 fill the queue. The report with code 1000 finds it full and is discarded, so
    // the newest record is lost and not the oldest.
    for (int i = 0; i < 1001; ++i)
        event.report_error(static_cast<GC_ERROR>(i), "e");
    EXPECT_EQ(info_value<size_t>(event, EVENT_NUM_IN_QUEUE), 1000u);
    // Only records that entered the queue count as fired. With dropped ones included this would be
    // 1001.
    EXPECT_EQ(info_value<uint64_t>(event, EVENT_NUM_FIRED), 1000u);

    std::array<std::byte, 260> record{};
    int32_t code = -1;
    for (int i = 0; i < 1000; ++i) {
        // Set anew for each call because GetData also writes to it.
        size_t size = record.size();
        ASSERT_EQ(event.GetData(record.data(), &size, 0).code(), GC_ERR_SUCCESS);
        std::memcpy(&code, record.data(), 4);
        ASSERT_EQ(code, i) << "oldest first";
    }
    size_t size = record.size();
    EXPECT_EQ(event.GetData(record.data(), &size, 0).code(), GC_ERR_TIMEOUT);
}

TEST(EventQueue, GetDataChecksArgumentsWithoutTakingARecord)
{
    ErrorEvent event;
    event.report_error(GC_ERR_IO, "kept");
    std::array<std::byte, 260> record{};

    EXPECT_EQ(event.GetData(record.data(), nullptr, 0).text(), "piSize == nullptr");
    // The size is checked before the buffer pointer and the queue, and the message names both the
    // needed and the given size.
    size_t size = 100;
    auto small = event.GetData(record.data(), &size, 0);
    EXPECT_EQ(small.code(), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.text(), "Buffer too small, expected 260 bytes (100 provided)");
    // The size is made valid again so that only the null buffer can cause the next failure.
    size = 260;
    auto null_buffer = event.GetData(nullptr, &size, 0);
    EXPECT_EQ(null_buffer.code(), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(null_buffer.text(), "pBuffer == nullptr");

    // All three refused calls came back before a record was taken. A record removed first would be
    // lost to the consumer, who could not repeat the call.
    EXPECT_EQ(info_value<size_t>(event, EVENT_NUM_IN_QUEUE), 1u) << "the record is still there";
    EXPECT_EQ(event.GetData(record.data(), &size, 0).code(), GC_ERR_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char const*>(record.data()) + 4, "kept");
}

TEST(EventQueue, ClosedBeatsKillBeatsWaitingRecord)
{
    GenApiEvent event(EVENT_MODULE);
    std::array<std::byte, 648> record{};
    size_t size = record.size();

    // Timeout 0: an empty queue answers at once.
    auto empty = event.GetData(record.data(), &size, 0);
    EXPECT_EQ(empty.code(), GC_ERR_TIMEOUT);
    EXPECT_EQ(empty.text(), "Timeout elapsed while waiting for event");

    event.report_event(1, {});
    event.report_event(2, {});
    // No thread is waiting, so the kill is remembered and ends the next GetData, even though two
    // records are ready.
    ASSERT_EQ(event.Kill().code(), GC_ERR_SUCCESS);
    auto killed = event.GetData(record.data(), &size, 0);
    EXPECT_EQ(killed.code(), GC_ERR_ABORT);
    // A killed wait returns the bare abort code, while a closed event adds a text. That text is
    // how a caller can tell the two apart, since both return GC_ERR_ABORT.
    EXPECT_FALSE(killed.has_own_text());

    ASSERT_EQ(event.GetData(record.data(), &size, 0).code(), GC_ERR_SUCCESS);
    uint64_t id;
    std::memcpy(&id, record.data(), 8);
    EXPECT_EQ(id, 1u) << "after the kill the oldest record comes";

    // At this point record 2 is still queued, a kill is pending and the event is closed, so all
    // three conditions compete and the closed state has to win.
    event.Kill();
    event.close();
    // Run twice because closing is permanent, unlike a kill, which one call uses up. Even an
    // infinite timeout returns at once.
    for (int i = 0; i < 2; ++i) {
        auto closed = event.GetData(record.data(), &size, GENTL_INFINITE);
        EXPECT_EQ(closed.code(), GC_ERR_ABORT);
        EXPECT_EQ(closed.text(), "Event closed by parent.");
    }
    // Record 2 was never taken. Closing stops GetData but leaves the queue and the info calls
    // intact.
    EXPECT_EQ(info_value<size_t>(event, EVENT_NUM_IN_QUEUE), 1u) << "other operations keep working";
}

TEST(EventQueue, FlushDropsRecordsButNotTheFiredCount)
{
    GenApiEvent event(EVENT_MODULE);
    event.report_event(1, bytes_of("ab"));
    event.report_event(2, bytes_of("cd"));
    ASSERT_EQ(event.Flush().code(), GC_ERR_SUCCESS);
    EXPECT_EQ(info_value<size_t>(event, EVENT_NUM_IN_QUEUE), 0u);
    // The fired count is a running total of accepted records, not the queue length, so emptying
    // the queue leaves it at 2.
    EXPECT_EQ(info_value<uint64_t>(event, EVENT_NUM_FIRED), 2u);
}

TEST(EventDeadline, TopBitWaitsForeverAndLargeTimeoutsSaturate)
{
    auto const now = std::chrono::steady_clock::now();
    // An empty result means no deadline, that is, waiting forever. A timeout of 0 gives the
    // present moment, so the wait is over as soon as it begins.
    EXPECT_EQ(event_deadline(0, now), now);
    EXPECT_EQ(event_deadline(250, now), now + 250ms);
    EXPECT_FALSE(event_deadline(GENTL_INFINITE, now));
    EXPECT_FALSE(event_deadline(uint64_t{1} << 63, now));
    // Below the top bit but far beyond the clock's range: no overflow into the past.
    EXPECT_FALSE(event_deadline((uint64_t{1} << 63) - 1, now));
    // 2^62 milliseconds cannot be expressed in 64-bit nanosecond ticks. Converted without a check,
    // the product could wrap to a time already past and turn an endless wait into an immediate
    // timeout.
    EXPECT_FALSE(event_deadline(uint64_t{1} << 62, now));
}

// ---------------------------------------------------------------------------------------------
// Across threads.

TEST(EventThreads, TimedWaitNeverTimesOutEarly)
{
    Watchdog watchdog("timed wait");
    ErrorEvent event;
    std::array<std::byte, 260> record{};
    size_t size = record.size();
    // Taken before the call, so the measured span covers the whole wait. Only the lower bound is
    // checked, because the scheduler may wake the thread later than asked.
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.GetData(record.data(), &size, 30).code(), GC_ERR_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(EventThreads, KillReleasesAsManyWaitersAsKillsAndCloseReleasesTheRest)
{
    Watchdog watchdog("kill and close");
    GenApiEvent event(EVENT_MODULE);
    constexpr int waiters = 5;
    std::atomic<int> finished{0};
    // Both vectors get their full size before the threads start, and each thread writes only its
    // own element. No lock is needed, and the results are read after the joins.
    std::vector<GC_ERROR> results(waiters);
    std::vector<std::string> texts(waiters);
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i)
        threads.emplace_back([&, i] {
            std::array<std::byte, 648> record{};
            size_t size = record.size();
            auto result = event.GetData(record.data(), &size, GENTL_INFINITE);
            results[i] = result.code();
            // An empty string marks a waiter released by a kill, since a kill brings no text of
            // its own.
            texts[i] = std::string(result.has_own_text() ? result.text() : "");
            finished.fetch_add(1);
        });

    // The threads may not have reached GetData yet. Kills are counted until a waiter takes them,
    // so neither is lost and the two do not merge into one.
    event.Kill();
    event.Kill();
    while (finished.load() < 2)
        std::this_thread::yield();
    // Gives a wrongly released third waiter time to show up before the count is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(finished.load(), 2) << "two kills release two waiters";

    event.close();
    for (auto& thread : threads)
        thread.join();
    // The texts split the five waiters by cause: two by the kills and the remaining three by
    // close().
    EXPECT_EQ(std::count(texts.begin(), texts.end(), ""), 2);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Event closed by parent."), waiters - 2);
    EXPECT_TRUE(std::all_of(results.begin(), results.end(), [](GC_ERROR code) { return code == GC_ERR_ABORT; }));
}

TEST(EventThreads, EveryRecordGoesToExactlyOneWaiter)
{
    Watchdog watchdog("producers and consumers");
    GenApiEvent event(EVENT_MODULE);
    constexpr int producers = 4;
    constexpr int consumers = 4;
    // 4 × 250 = 1000 records is just what the queue holds, so none is dropped even if no consumer
    // has run yet. With a higher number the queue could overflow, and the loop that waits for all
    // records would never finish.
    constexpr int per_producer = 250;
    std::mutex seen_mutex;
    std::vector<uint64_t> seen;

    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; ++c)
        threads.emplace_back([&] {
            for (;;) {
                std::array<std::byte, 648> record{};
                size_t size = record.size();
                auto result = event.GetData(record.data(), &size, GENTL_INFINITE);
                if (result.failed())
                    return; // closed at the end
                uint64_t id;
                std::memcpy(&id, record.data(), 8);
                // Taken only after GetData has returned, so consumers wait in the event without
                // blocking each other.
                std::lock_guard lock(seen_mutex);
                seen.push_back(id);
            }
        });
    std::vector<std::thread> reporters;
    for (int p = 0; p < producers; ++p)
        reporters.emplace_back([&, p] {
            // The ids run from 0 to 999 without repeats: producer 2, for instance, reports 500 to
            // 749.
            for (int i = 0; i < per_producer; ++i)
                event.report_event(static_cast<uint64_t>(p * per_producer + i), {});
        });
    for (auto& thread : reporters)
        thread.join();
    // The event may be closed only when all records have been collected. Closing beats waiting
    // records, so an earlier close would leave the rest in the queue.
    for (;;) {
        {
            // The lock ends with this block, before the yield, so the consumers can go on adding
            // ids.
            std::lock_guard lock(seen_mutex);
            if (seen.size() >= producers * per_producer)
                break;
        }
        std::this_thread::yield();
    }
    // Ends the consumers' endless waits. GetData then fails in each of them and their loops
    // return.
    event.close();
    for (auto& thread : threads)
        thread.join();

    // Equal sizes of the list and the set mean that no record was delivered twice. Together with
    // the total of 1000 this also shows that none was lost.
    std::set<uint64_t> unique(seen.begin(), seen.end());
    EXPECT_EQ(seen.size(), size_t{producers * per_producer});
    EXPECT_EQ(unique.size(), seen.size());
}

} // namespace
