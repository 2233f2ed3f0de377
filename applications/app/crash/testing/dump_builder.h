// Small minidumps for the crash tests: the header, a directory, a module
// list and an exception stream (and optionally an extended thread list),
// each where the directory says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vm::testing {

// Writes a dump piece by piece into one growing byte vector, numbers in little-endian order. Sizes
// and offsets not known when a field is written are left zero and patched with set32. The object
// can be reused: each build starts from an empty vector.
class DumpBuilder {
public:
    void u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::uint64_t v)
    {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    // Overwrites four bytes that must already have been written; the position is not checked.
    void set32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    struct Module {
        std::uint64_t base;
        std::uint32_t size;
        std::u16string name;
    };
    // Offsets of the pieces a damage test changes.
    std::size_t directory = 0, modules = 0, exception = 0, threadsEx = 0, firstName = 0;

    std::vector<std::uint8_t> build(const std::vector<Module>& list, std::uint64_t address, bool withThreadsEx)
    {
        bytes.clear();
        const std::uint32_t streams = withThreadsEx ? 3 : 2;
        u32(0x504D444D);
        u32(0xA793);
        u32(streams);
        // The directory's offset: the header written here is six 32-bit fields and one 64-bit
        // field, 32 bytes in all.
        u32(32);
        u32(0);
        u32(0);
        u64(0);
        directory = bytes.size();
        // Reserves 12 bytes for each stream, filled in at the end once the positions are known.
        for (std::uint32_t i = 0; i < streams; ++i) {
            u32(0);
            u32(0);
            u32(0);
        }
        exception = bytes.size();
        // The thread number matches the second entry of the thread list below, whose suspend count
        // is 5.
        u32(77); // thread
        u32(0);
        u32(11);
        u32(0);
        u64(0);
        u64(address);
        u32(0);
        u32(0);
        for (int i = 0; i < 15; ++i)
            u64(0);
        u32(0);
        u32(0);
        const std::size_t exceptionEnd = bytes.size();
        modules = bytes.size();
        u32(static_cast<std::uint32_t>(list.size()));
        std::vector<std::size_t> nameFields;
        // Runs on across modules, so each field has its own value: 100 to 112 in the first module,
        // 113 to 125 in the second.
        std::uint32_t version = 100;
        for (const Module& m : list) {
            u64(m.base);
            u32(m.size);
            u32(0);
            u32(0);
            // The name's offset lies 20 bytes into a module's 108-byte entry; the names follow
            // only after the whole list.
            nameFields.push_back(bytes.size());
            u32(0);
            for (int i = 0; i < 13; ++i)
                u32(version++); // the version record's fields numbered
            for (int i = 0; i < 8; ++i)
                u32(0);
        }
        const std::size_t modulesEnd = bytes.size();
        for (std::size_t i = 0; i < list.size(); ++i) {
            set32(nameFields[i], static_cast<std::uint32_t>(bytes.size()));
            if (i == 0)
                firstName = bytes.size();
            // The length is in bytes and leaves out the two zero bytes that end the name.
            u32(static_cast<std::uint32_t>(2 * list[i].name.size()));
            for (char16_t u : list[i].name)
                bytes.push_back(static_cast<std::uint8_t>(u)), bytes.push_back(static_cast<std::uint8_t>(u >> 8));
            bytes.push_back(0), bytes.push_back(0);
        }
        std::size_t threadsExEnd = 0;
        if (withThreadsEx) {
            threadsEx = bytes.size();
            u32(2);
            for (std::uint32_t id : {76u, 77u}) {
                u32(id);
                // The other thread gets a different count, so picking the wrong entry shows in the
                // identifier.
                u32(id == 77 ? 5 : 9); // suspend count
                for (int i = 0; i < 14; ++i)
                    u32(0);
            }
            threadsExEnd = bytes.size();
        }
        const auto entry = [&](int i, std::uint32_t type, std::size_t at, std::size_t end) {
            set32(directory + 12 * i, type);
            set32(directory + 12 * i + 4, static_cast<std::uint32_t>(end - at));
            set32(directory + 12 * i + 8, static_cast<std::uint32_t>(at));
        };
        // The modules take the first slot although their bytes follow the exception's, so a reader
        // has to go by the directory and not by the order in the file.
        entry(0, 4, modules, modulesEnd);
        entry(1, 6, exception, exceptionEnd);
        if (withThreadsEx)
            entry(2, 8, threadsEx, threadsExEnd);
        return bytes;
    }

    std::vector<std::uint8_t> bytes;
};

} // namespace vm::testing
