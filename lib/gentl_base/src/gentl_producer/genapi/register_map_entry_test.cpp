/*
 * Runs one read or write against a freshly built register map entry and compares everything the
 * access leaves behind: error code, error text, buffer or received value, reported length and
 * number of module calls. Each table row carries a factory that wires an entry to a `probe`, whose
 * fields serve as the module's storage and whose counters are filled by the callables. The loop at
 * the end of the table test builds the probe, then the entry, then performs the single access, so
 * no state passes from one row to the next. A separate test covers what the table cannot show,
 * namely that a change callback may lock the mutex guarding the text.
 */
#include "gentl_producer/genapi/register_map_entry.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace GenTL::Producer::Util {
namespace {

using namespace std::string_literals;

// Copies the value's in-memory representation, so expectations follow the host's byte order: on a
// little-endian machine bytes_of(-2) is FE FF FF FF. Meant for plain values such as numbers and
// bool, since a type holding pointers would yield addresses instead of content.
template <class T>
std::string bytes_of(T value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// What the module side of an entry saw: every call of a getter, setter, command or change
// callback counts, and what a setter or change callback received lands in `received`.
struct probe {
    int calls = 0;
    std::string received;
    // The value references bind directly to this field and its neighbours, so the probe has to
    // outlive the entry made from it.
    bool flag = false;
    int number = 0;
    double real = 0;
    // `document_text` serves this default as it stands, while `text_ref` overwrites it before
    // building its entry.
    std::string text = "abc";
    // Handed to the text reference by reference. It also makes the probe impossible to copy, so
    // factories must take it by reference.
    std::mutex guard;
};

using factory = std::function<std::unique_ptr<RegisterMapEntry>(probe&)>;

enum class op { read, write };

// One access with all its expected results. The table fills it by position, so a field that is
// added or moved here changes the meaning of every row.
struct row {
    const char* what;
    // Run once per row against that row's own probe, which lets several rows name the same factory
    // without seeing each other's calls.
    factory make;
    op access;
    std::size_t offset;
    std::size_t length;   // bytes asked for
    std::string input;      // bytes written; for reads the buffer is `length` bytes of 0xEE
    GC_ERROR code;
    // Null is a check too: the error must then carry no text of its own, rather than the text
    // being ignored.
    const char* text;       // the error's own text, null for none
    std::string bytes;      // reads: the buffer afterwards; writes: what the module received
    // The access takes the length by reference and may lower it: 10 bytes asked at offset 2 of an
    // 8-byte character register come back as 6.
    std::size_t reported; // `length` afterwards
    // Zero on a refused access shows that it was turned down before reaching the module. Reads of
    // value references also expect zero, as their callback reports changes.
    int calls;
};

// The read buffer's initial fill. Finding it afterwards proves that a refused or failing read
// wrote nothing, which a zero-filled buffer could not show.
const std::string untouched4 = "\xEE\xEE\xEE\xEE";

factory command(GC_ERROR result)
{
    // `result` is captured by value because the factory runs long after command() has returned;
    // the probe is captured by reference so that the count reaches the test.
    return [result](probe& p) {
        return std::make_unique<RegCommand>([&p, result] {
            ++p.calls;
            // The failure has its own text, so the row can check that code and text both pass
            // through the write unchanged.
            return result == GC_ERR_SUCCESS ? GenTL::Error() : GenTL::Error(result, "command failed");
        });
    };
}

// The callback gets no argument and looks at the referenced flag itself, so the recorded byte is
// right only if the entry stores the value before calling back. Writing 02 must record 01.
factory bool_ref = [](probe& p) {
    return std::make_unique<ValueRef<bool>>(p.flag, [&p] {
        ++p.calls;
        p.received = bytes_of(p.flag);
    });
};

factory double_ref = [](probe& p) {
    // Set before the entry exists, so a read that returns 2.5 took it from the referenced
    // variable; no callable takes part, hence zero calls.
    p.real = 2.5;
    return std::make_unique<ValueRef<double>>(p.real, [&p] {
        ++p.calls;
        p.received = bytes_of(p.real);
    });
};

factory int_getter_only = [](probe& p) {
    // The empty setter makes this entry read-only: a write has to end in GC_ERR_ACCESS_DENIED with
    // the call count still at zero.
    return std::make_unique<ReadWrite<int>>(
        [&p](int& v) {
            ++p.calls;
            v = -2;
            return GenTL::Error();
        },
        setter_fn<int>{});
};

factory int_failing_getter = [](probe& p) {
    return std::make_unique<ReadWrite<int>>(
        [&p](int&) {
            ++p.calls;
            // The value is left unassigned on purpose of the check: the row expects the code and
            // text given here, one call, and a buffer still full of 0xEE.
            return GenTL::Error(GC_ERR_IO, "device gone");
        },
        setter_fn<int>{});
};

factory bool_setter_only = [](probe& p) {
    return std::make_unique<ReadWrite<bool>>(getter_fn<bool>{}, [&p](bool v) {
        ++p.calls;
        // Records the bool as received, after conversion from the raw byte: 0x80 on the wire must
        // arrive as true and be recorded as 01.
        p.received = bytes_of(v);
        return GenTL::Error();
    });
};

factory text_ref(std::string initial)
{
    return [initial](probe& p) {
        // The text is put in place before the reference is made and is no change through the
        // entry, so the callback does not count it.
        p.text = initial;
        return std::make_unique<ValueRefText>(p.text, p.guard,
                                              [&p] {
                                                  ++p.calls;
                                                  // Takes the whole text after the write, not just the
                                                  // written bytes. Writing "z" at offset 5 over "xy"
                                                  // must give "xy", three NULs and "z", the gap being
                                                  // filled with zeros.
                                                  p.received = p.text;
                                              },
                                              16);
    };
}

// Length 4 covers the three characters of "abc" and the terminating NUL, which the read row
// expects as its last byte.
factory document_text = [](probe& p) { return std::make_unique<ReadOnlyText>(p.text, 4); };

// Character-buffer register of length 8 whose getter writes "ABCDEFGH" (as far as it fits).
factory char_buffer(bool with_setter)
{
    return [with_setter](probe& p) {
        // Stays empty unless a setter is asked for, and an empty one is what makes the entry
        // refuse writes.
        char_setter_fn setter;
        if (with_setter) {
            setter = [&p](const char* data, std::size_t size) {
                ++p.calls;
                // Assigning with the size keeps exactly what was passed, so the cut is visible: of
                // ten bytes written to this register, "01234567" arrives.
                p.received.assign(data, size);
                return GenTL::Error();
            };
        }
        return std::make_unique<ReadWriteString>(
            [&p](char* data, std::size_t size) {
                ++p.calls;
                // The minimum guards both sides: no write past the caller's size and no read past
                // the eight letters. The getter knows no offset, so "CDEFGH" for a read at 2 shows
                // that the entry does the shifting.
                std::memcpy(data, "ABCDEFGH", std::min<std::size_t>(size, 8));
                return GenTL::Error();
            },
            std::move(setter), 8);
    };
}

// Text-callable register of length 8 whose getter yields the 10 bytes "0123456789".
factory text_callables = [](probe& p) {
    return std::make_unique<ReadWriteString_func>(
        [&p](std::string& out) {
            ++p.calls;
            // Two bytes longer than the register, to show that the text is cut before the offset
            // applies: a read at 6 gives "67" and zeros, and one at 9 gives zeros instead of "9".
            out = "0123456789";
            return GenTL::Error();
        },
        [&p](std::string_view in) {
            ++p.calls;
            // Copies the viewed bytes with any inner NUL, so "a", NUL, "b" is told apart from a
            // text cut at the first NUL.
            p.received = in;
            return GenTL::Error();
        },
        8);
};

// Span register of length 4; the getter records the span's size and fills it with 0x5A.
factory span_register = [](probe& p) {
    return std::make_unique<ReadWriteSpan>(
        [&p](std::span<std::byte> s) {
            ++p.calls;
            // 0x5A is the letter Z, hence "ZZZZ" in the row that reads four bytes.
            std::memset(s.data(), 0x5A, s.size());
            return GenTL::Error();
        },
        span_setter_fn{}, 4);
};

// Three 64-bit elements; the getter answers 100 + index.
factory indexed(bool getter, bool setter)
{
    return [getter, setter](probe& p) {
        indexed_getter_fn g;
        indexed_setter_fn s;
        if (getter) {
            // The entry turns the byte offset into an element index before calling: offset 16
            // divided by 8 gives index 2, and the value read is 102.
            g = [&p](std::size_t i, long long& v) {
                ++p.calls;
                v = 100 + static_cast<long long>(i);
                return GenTL::Error();
            };
        }
        if (setter) {
            s = [&p](std::size_t i, long long v) {
                ++p.calls;
                // Joins index and value so that one comparison checks both: -7 written at offset 8
                // is recorded as "1=-7".
                p.received = std::to_string(i) + "=" + std::to_string(v);
                return GenTL::Error();
            };
        }
        return std::make_unique<ReadWriteWithIndex>(3, std::move(g), std::move(s));
    };
}

TEST(RegisterMapEntry, KindsAnswerAccessesAsSpecifiedForThem)
{
    // Literals containing NULs need the `s` suffix, because conversion from a plain character
    // pointer stops at the first NUL and would leave a shorter string than the row's length says.
    const row rows[] = {
        // Commands run on any write and refuse reads; the command's error is the write's.
        {"command write", command(GC_ERR_SUCCESS), op::write, 0, 4, "\x07\0\0\0"s, GC_ERR_SUCCESS, nullptr, "", 4, 1},
        {"command write of 0", command(GC_ERR_SUCCESS), op::write, 0, 1, "\0"s, GC_ERR_SUCCESS, nullptr, "", 1, 1},
        {"command failing", command(GC_ERR_IO), op::write, 0, 1, "\x01", GC_ERR_IO, "command failed", "", 1, 1},
        {"command read", command(GC_ERR_SUCCESS), op::read, 0, 4, "", GC_ERR_ACCESS_DENIED, nullptr, untouched4, 4,
         0},
        // Value references copy the full width; a bool stores any non-zero byte as true.
        {"bool ref write 2", bool_ref, op::write, 0, 1, "\x02", GC_ERR_SUCCESS, nullptr, "\x01", 1, 1},
        {"bool ref write 0", bool_ref, op::write, 0, 1, "\0"s, GC_ERR_SUCCESS, nullptr, "\0"s, 1, 1},
        {"double ref read", double_ref, op::read, 0, 8, "", GC_ERR_SUCCESS, nullptr, bytes_of(2.5), 8, 0},
        {"double ref write", double_ref, op::write, 0, 8, bytes_of(-0.75), GC_ERR_SUCCESS, nullptr, bytes_of(-0.75),
         8, 1},
        // Getter and setter kinds: a missing callable refuses the access without calling anything.
        {"int getter read", int_getter_only, op::read, 0, 4, "", GC_ERR_SUCCESS, nullptr, bytes_of(-2), 4, 1},
        {"int getter-only write", int_getter_only, op::write, 0, 4, bytes_of(5), GC_ERR_ACCESS_DENIED, nullptr, "",
         4, 0},
        {"int getter failing", int_failing_getter, op::read, 0, 4, "", GC_ERR_IO, "device gone", untouched4, 4, 1},
        {"bool setter write 0x80", bool_setter_only, op::write, 0, 1, "\x80", GC_ERR_SUCCESS, nullptr, "\x01", 1, 1},
        {"bool setter-only read", bool_setter_only, op::read, 0, 1, "", GC_ERR_ACCESS_DENIED, nullptr, "\xEE", 1, 0},
        // Text value reference of length 16 holding "abc".
        {"text ref read whole", text_ref("abc"), op::read, 0, 16, "", GC_ERR_SUCCESS, nullptr,
         "abc" + std::string(13, '\0'), 16, 0},
        {"text ref read from 1", text_ref("abc"), op::read, 1, 4, "", GC_ERR_SUCCESS, nullptr, "bc\0\0"s, 4, 0},
        {"text ref read past end", text_ref("abc"), op::read, 14, 4, "", GC_ERR_INVALID_ADDRESS, nullptr,
         untouched4, 4, 0},
        {"text ref write replaces", text_ref("abc"), op::write, 0, 2, "xy", GC_ERR_SUCCESS, nullptr, "xy", 2, 1},
        {"text ref write extends", text_ref("xy"), op::write, 5, 1, "z", GC_ERR_SUCCESS, nullptr, "xy\0\0\0z"s, 1, 1},
        {"text ref write too long", text_ref("abc"), op::write, 0, 17, std::string(17, 'q'), GC_ERR_INVALID_ADDRESS,
         nullptr, "", 17, 0},
        {"text ref write past end", text_ref("abc"), op::write, 14, 4, "qqqq", GC_ERR_BUFFER_TOO_SMALL, nullptr, "",
         4, 0},
        // The document text is served read-only.
        {"document read", document_text, op::read, 0, 4, "", GC_ERR_SUCCESS, nullptr, "abc\0"s, 4, 0},
        {"document write", document_text, op::write, 0, 3, "xyz", GC_ERR_ACCESS_DENIED, nullptr, "", 3, 0},
        // Character-buffer register of length 8.
        {"chars read at 0", char_buffer(false), op::read, 0, 4, "", GC_ERR_SUCCESS, nullptr, "ABCD", 4, 1},
        {"chars read at 2", char_buffer(false), op::read, 2, 10, "", GC_ERR_SUCCESS, nullptr,
         "CDEFGH\xEE\xEE\xEE\xEE", 6, 1},
        {"chars write cut", char_buffer(true), op::write, 0, 10, "0123456789", GC_ERR_SUCCESS, nullptr, "01234567",
         8, 1},
        {"chars write at 1", char_buffer(true), op::write, 1, 2, "ab", GC_ERR_INVALID_ADDRESS, nullptr, "", 2, 0},
        {"chars write without setter", char_buffer(false), op::write, 0, 2, "ab", GC_ERR_ACCESS_DENIED, nullptr, "",
         2, 0},
        // Text-callable register of length 8 over a getter yielding 10 bytes; the buffer's tail is
        // cleared rather than left with stale bytes, and the whole buffer counts as read (a
        // consumer's parser takes a shorter count as a failed read).
        {"text func read at 0", text_callables, op::read, 0, 8, "", GC_ERR_SUCCESS, nullptr, "01234567", 8, 1},
        {"text func read at 6", text_callables, op::read, 6, 8, "", GC_ERR_SUCCESS, nullptr,
         "67" + std::string(6, '\0'), 8, 1},
        {"text func read beyond", text_callables, op::read, 9, 4, "", GC_ERR_SUCCESS, nullptr, "\0\0\0\0"s, 4, 1},
        {"text func write drops NULs", text_callables, op::write, 0, 4, "ab\0\0"s, GC_ERR_SUCCESS, nullptr, "ab", 4,
         1},
        {"text func write inner NUL", text_callables, op::write, 0, 4, "a\0b\0"s, GC_ERR_SUCCESS, nullptr, "a\0b"s, 4,
         1},
        {"text func write all NUL", text_callables, op::write, 0, 2, "\0\0"s, GC_ERR_SUCCESS, nullptr, "", 2, 1},
        {"text func write at 1", text_callables, op::write, 1, 2, "ab", GC_ERR_INVALID_ADDRESS, nullptr, "", 2, 0},
        // Span register of length 4: the offset is not used.
        {"span read at 2", span_register, op::read, 2, 4, "", GC_ERR_SUCCESS, nullptr, "ZZZZ", 4, 1},
        {"span read too long", span_register, op::read, 0, 8, "", GC_ERR_BUFFER_TOO_SMALL, nullptr,
         std::string(8, '\xEE'), 8, 0},
        {"span write without setter", span_register, op::write, 0, 4, "abcd", GC_ERR_ACCESS_DENIED, nullptr, "", 4,
         0},
        // Indexed register of three 64-bit elements.
        {"indexed read element 2", indexed(true, true), op::read, 16, 8, "", GC_ERR_SUCCESS, nullptr,
         bytes_of(102LL), 8, 1},
        {"indexed write element 1", indexed(true, true), op::write, 8, 8, bytes_of(-7LL), GC_ERR_SUCCESS, nullptr,
         "1=-7", 8, 1},
        {"indexed read 4 bytes", indexed(true, true), op::read, 0, 4, "", GC_ERR_INVALID_PARAMETER,
         "Integer register of size 8 does not support any other read length.", untouched4, 4, 0},
        {"indexed read unaligned", indexed(true, true), op::read, 12, 8, "", GC_ERR_INVALID_ADDRESS,
         "Integer register of size 8 does not support any other alignment then 8.", std::string(8, '\xEE'), 8, 0},
        {"indexed read beyond count", indexed(true, true), op::read, 24, 8, "", GC_ERR_INVALID_PARAMETER,
         "Index 3 requested of Integer register with size == 3.", std::string(8, '\xEE'), 8, 0},
        {"indexed write without setter", indexed(true, false), op::write, 0, 8, bytes_of(1LL), GC_ERR_ACCESS_DENIED,
         "ReadOnly register", "", 8, 0},
        {"indexed read without getter", indexed(false, true), op::read, 0, 8, "", GC_ERR_ACCESS_DENIED,
         "WriteOnly register", std::string(8, '\xEE'), 8, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Declared before the entry so that it is destroyed after it, as the entry's callables and
        // references point into it.
        probe p;
        auto entry = r.make(p);
        // A working copy, because the access may change it while the row keeps the length first
        // asked for.
        std::size_t length = r.length;
        // For writes the row's length has to match the size of `input`, since the entry is given
        // only a pointer and that length.
        std::string buffer = r.access == op::read ? std::string(r.length, '\xEE') : r.input;
        const GenTL::Error result = r.access == op::read ? entry->read_mem(r.offset, buffer.data(), length)
                                                         : entry->write_mem(r.offset, buffer.data(), length);
        EXPECT_EQ(result.code(), r.code);
        if (r.text != nullptr) {
            EXPECT_EQ(result.text(), r.text);
        } else {
            EXPECT_FALSE(result.has_own_text()) << result.text();
        }
        // A refused write expects an empty string here, which is the initial state of `received`.
        EXPECT_EQ(r.access == op::read ? buffer : p.received, r.bytes);
        EXPECT_EQ(length, r.reported);
        EXPECT_EQ(p.calls, r.calls);
    }
}

// The standard mutex is not recursive, so the entry has to store the text under the lock, release
// it, and only then call back on the same thread.
TEST(RegisterMapEntry, TextReferenceChangeCallbackMayTakeTheModuleMutex)
{
    std::string text;
    std::mutex guard;
    std::string seen;
    ValueRefText entry(text, guard,
                       [&] {
                           std::lock_guard lock(guard); // would deadlock if the entry still held it
                           seen = text;
                       },
                       8);
    std::size_t length = 3;
    ASSERT_TRUE(entry.write_mem(0, "abc", length).ok());
    // Checked straight after the write without waiting, so the callback must have run before
    // write_mem returned.
    EXPECT_EQ(seen, "abc");
}

} // namespace
} // namespace GenTL::Producer::Util
