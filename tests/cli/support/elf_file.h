// What the dynamic linker sees of a 64-bit ELF file: the libraries it needs, its run path, and its
// dynamic (.dynsym) and full (.symtab) symbol tables, read from the section headers.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quillon::testing {

struct ElfSymbol {
    std::string name;
    bool defined = false;  // in a section of this file, not imported
    unsigned type = 0;     // STT_FUNC, STT_OBJECT, ...
    std::string section;   // the name of the section it is defined in (".bss", ".rodata", ...)
};

struct ElfFile {
    std::vector<std::string> needed;  // DT_NEEDED, in order
    std::string runpath;              // DT_RUNPATH, or DT_RPATH when that is what the file has
    std::vector<ElfSymbol> dynamic_symbols;
    std::vector<ElfSymbol> symbols;  // empty when the file is stripped
};

namespace detail {

inline bool read_at(std::ifstream& in, std::uint64_t offset, std::uint64_t size, std::string& out) {
    out.assign(size, '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in.read(out.data(), static_cast<std::streamsize>(size)));
}

inline std::string string_at(const std::string& table, std::uint64_t offset) {
    if (offset >= table.size()) return {};
    return std::string(table.c_str() + offset);
}

}  // namespace detail

// Empty when the file cannot be read or is not a 64-bit little-endian ELF file.
inline std::optional<ElfFile> read_elf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    if (!in || !detail::read_at(in, 0, sizeof(Elf64_Ehdr), bytes)) return std::nullopt;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr))
        return std::nullopt;
    if (!detail::read_at(in, header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr), bytes))
        return std::nullopt;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), bytes.data(), bytes.size());

    // A section's contents and those of the string table it links to.
    auto contents = [&](const Elf64_Shdr& s, std::string& data, std::string& strings) {
        return s.sh_link < sections.size() && detail::read_at(in, s.sh_offset, s.sh_size, data) &&
               detail::read_at(in, sections[s.sh_link].sh_offset, sections[s.sh_link].sh_size, strings);
    };
    std::string section_names;
    if (header.e_shstrndx >= sections.size() ||
        !detail::read_at(in, sections[header.e_shstrndx].sh_offset, sections[header.e_shstrndx].sh_size, section_names))
        return std::nullopt;
    auto section_name = [&](std::uint16_t index) {
        return index != SHN_UNDEF && index < sections.size() ? detail::string_at(section_names, sections[index].sh_name)
                                                             : std::string();
    };

    ElfFile file;
    std::string data, strings;
    for (const Elf64_Shdr& s : sections) {
        if (s.sh_type == SHT_DYNAMIC) {
            if (!contents(s, data, strings)) return std::nullopt;
            for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= data.size(); at += sizeof(Elf64_Dyn)) {
                Elf64_Dyn entry;
                std::memcpy(&entry, data.data() + at, sizeof entry);
                if (entry.d_tag == DT_NEEDED) file.needed.push_back(detail::string_at(strings, entry.d_un.d_val));
                if (entry.d_tag == DT_RUNPATH || (entry.d_tag == DT_RPATH && file.runpath.empty()))
                    file.runpath = detail::string_at(strings, entry.d_un.d_val);
            }
        } else if (s.sh_type == SHT_DYNSYM || s.sh_type == SHT_SYMTAB) {
            if (!contents(s, data, strings)) return std::nullopt;
            auto& into = s.sh_type == SHT_DYNSYM ? file.dynamic_symbols : file.symbols;
            // Entry 0 is the null symbol.
            for (std::size_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= data.size(); at += sizeof(Elf64_Sym)) {
                Elf64_Sym sym;
                std::memcpy(&sym, data.data() + at, sizeof sym);
                into.push_back({detail::string_at(strings, sym.st_name), sym.st_shndx != SHN_UNDEF,
                                static_cast<unsigned>(ELF64_ST_TYPE(sym.st_info)), section_name(sym.st_shndx)});
            }
        }
    }
    return file;
}

}  // namespace quillon::testing
