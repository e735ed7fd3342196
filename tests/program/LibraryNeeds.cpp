// Loads the shared library as a plug-in host does: into a process that has no Qt
// or OpenSSL of its own, every symbol bound at once. Then checks that the library
// names each library it needs (its DT_NEEDED entries), so the dynamic linker finds
// them without help from the program.
//
//   qvn_library_needs LIBRARY NAME...   each NAME a prefix such as "libssl.so"
#include <dlfcn.h>
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The DT_NEEDED names of a 64-bit ELF file; empty when it is not one.
std::vector<std::string> NeededEntries(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto fits = [&](std::uint64_t offset, std::uint64_t size) {
        return offset <= image.size() && size <= image.size() - offset;
    };
    Elf64_Ehdr eh;
    if (!fits(0, sizeof eh))
        return {};
    std::memcpy(&eh, image.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shentsize != sizeof(Elf64_Shdr) || !fits(eh.e_shoff, std::uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr)))
        return {};
    const auto section = [&](unsigned i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, image.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
        return sh;
    };
    std::vector<std::string> names;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr dyn = section(i);
        if (dyn.sh_type != SHT_DYNAMIC || dyn.sh_link >= eh.e_shnum || !fits(dyn.sh_offset, dyn.sh_size))
            continue;
        const Elf64_Shdr str = section(dyn.sh_link);
        if (!fits(str.sh_offset, str.sh_size))
            continue;
        for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dyn.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            std::memcpy(&d, image.data() + dyn.sh_offset + at, sizeof d);
            if (d.d_tag == DT_NULL)
                break;
            if (d.d_tag == DT_NEEDED && d.d_un.d_val < str.sh_size)
                names.emplace_back(image.c_str() + str.sh_offset + d.d_un.d_val);
        }
    }
    return names;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LIBRARY NAME...\n", argv[0]);
        return 2;
    }
    // The library stays loaded: Qt does not expect to be unloaded.
    if (dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) == nullptr) {
        std::fprintf(stderr, "dlopen failed: %s\n", dlerror());
        return 1;
    }
    const std::vector<std::string> needed = NeededEntries(argv[1]);
    int missing = 0;
    for (int i = 2; i < argc; ++i) {
        bool found = false;
        for (const std::string &n : needed)
            found = found || n.rfind(argv[i], 0) == 0;
        if (!found) {
            std::fprintf(stderr, "%s does not name %s among the libraries it needs\n", argv[1], argv[i]);
            ++missing;
        }
    }
    for (const std::string &n : needed)
        std::printf("NEEDED %s\n", n.c_str());
    return missing == 0 ? 0 : 1;
}
