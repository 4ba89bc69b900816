// pe-report FILE: what a 64-bit Windows program file says about itself, one fact a line, for
// the Windows install checks (check-windows.sh):
//
//   characteristics DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT TERMINAL_SERVER_AWARE
//   import KERNEL32.dll CloseHandle            (one line per imported function; by ordinal: #12)
//   delay-import DLL FUNCTION                  (the same for delay-loaded functions)
//   version FileVersion 0.1.0                  (each string of the version resource)
//   fixed-version 0.1.0.0                      (the file version of VS_FIXEDFILEINFO)
//   icon 256 128 64 48 40 32 24 20 16          (the sizes of each icon group)
//   manifest <?xml ... ?>                      (the manifest, on one line)
//   rcdata CHIP 123456 78901                   (raw data: name, file offset, size)
//
// A reader of its own, so that the checks need nothing beyond the build's tools: the PE/COFF
// headers, the import and delay-import tables and the resource tree, as Microsoft's "PE Format"
// describes them.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class Image
{
public:
    explicit Image(const char *path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error(std::string("cannot read ") + path);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        if (u16(0) != 0x5A4D)
            throw std::runtime_error("no MZ header");
        pe = u32(0x3C);
        if (u32(pe) != 0x00004550)
            throw std::runtime_error("no PE signature");
        const std::uint16_t sections = u16(pe + 6);
        const std::uint16_t optionalSize = u16(pe + 20);
        optional = pe + 24;
        if (u16(optional) != 0x20B)
            throw std::runtime_error("not a PE32+ (64-bit) image");
        const std::size_t table = optional + optionalSize;
        for (std::uint16_t i = 0; i < sections; ++i) {
            const std::size_t s = table + i * 40u;
            sectionList.push_back({u32(s + 12), std::max(u32(s + 8), u32(s + 16)), u32(s + 20)});
        }
    }

    std::uint8_t u8(std::size_t at) const { return std::uint8_t(byteAt(at)); }
    std::uint16_t u16(std::size_t at) const { return std::uint16_t(u8(at) | u8(at + 1) << 8); }
    std::uint32_t u32(std::size_t at) const { return u16(at) | std::uint32_t(u16(at + 2)) << 16; }
    std::uint64_t u64(std::size_t at) const { return u32(at) | std::uint64_t(u32(at + 4)) << 32; }

    std::uint16_t dllCharacteristics() const { return u16(optional + 70); }
    // Data directory `index`: its RVA and size, {0, 0} when absent.
    std::pair<std::uint32_t, std::uint32_t> directory(unsigned index) const
    {
        if (index >= u32(optional + 108))
            return {0, 0};
        const std::size_t d = optional + 112 + index * 8u;
        return {u32(d), u32(d + 4)};
    }
    // The file offset of an RVA.
    std::size_t offset(std::uint32_t rva) const
    {
        for (const Section &s : sectionList)
            if (rva >= s.rva && rva < s.rva + s.size)
                return s.raw + (rva - s.rva);
        throw std::runtime_error("RVA outside every section");
    }
    std::string asciiz(std::size_t at) const
    {
        std::string s;
        while (char c = byteAt(at++))
            s += c;
        return s;
    }

private:
    struct Section
    {
        std::uint32_t rva, size, raw;
    };
    char byteAt(std::size_t at) const
    {
        if (at >= bytes.size())
            throw std::runtime_error("read past the end of the file");
        return bytes[at];
    }
    std::vector<char> bytes;
    std::size_t pe = 0, optional = 0;
    std::vector<Section> sectionList;
};

// UTF-16LE, `count` units (or up to a NUL when count is 0), as UTF-8.
std::string utf8(const Image &img, std::size_t at, std::size_t count = 0)
{
    std::string out;
    for (std::size_t i = 0; count == 0 || i < count; ++i) {
        std::uint32_t c = img.u16(at + 2 * i);
        if (c == 0 && count == 0)
            break;
        if (c >= 0xD800 && c < 0xDC00) {
            c = 0x10000 + ((c - 0xD800) << 10) + (img.u16(at + 2 * i + 2) - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void characteristics(const Image &img)
{
    static const struct
    {
        std::uint16_t bit;
        const char *name;
    } flags[] = {
        {0x0020, "HIGH_ENTROPY_VA"}, {0x0040, "DYNAMIC_BASE"}, {0x0080, "FORCE_INTEGRITY"},
        {0x0100, "NX_COMPAT"},       {0x0200, "NO_ISOLATION"}, {0x0400, "NO_SEH"},
        {0x1000, "APPCONTAINER"},    {0x4000, "GUARD_CF"},     {0x8000, "TERMINAL_SERVER_AWARE"}};
    std::printf("characteristics");
    for (const auto &f : flags)
        if (img.dllCharacteristics() & f.bit)
            std::printf(" %s", f.name);
    std::printf("\n");
}

// The names a thunk table at `thunks` points to (64-bit entries, zero-terminated).
void thunkNames(const Image &img, const char *kind, const std::string &dll, std::uint32_t thunks)
{
    for (std::size_t t = img.offset(thunks);; t += 8) {
        const std::uint64_t entry = img.u64(t);
        if (entry == 0)
            break;
        if (entry >> 63)
            std::printf("%s %s #%u\n", kind, dll.c_str(), unsigned(entry & 0xFFFF));
        else
            std::printf("%s %s %s\n", kind, dll.c_str(),
                        img.asciiz(img.offset(std::uint32_t(entry)) + 2).c_str());
    }
}

void imports(const Image &img)
{
    const auto [rva, size] = img.directory(1);
    if (rva && size)
        for (std::size_t d = img.offset(rva);; d += 20) {
            const std::uint32_t lookup = img.u32(d), name = img.u32(d + 12), iat = img.u32(d + 16);
            if (name == 0)
                break;
            thunkNames(img, "import", img.asciiz(img.offset(name)), lookup ? lookup : iat);
        }
    const auto [delayRva, delaySize] = img.directory(13);
    if (delayRva && delaySize)
        for (std::size_t d = img.offset(delayRva);; d += 32) {
            const std::uint32_t name = img.u32(d + 4), names = img.u32(d + 16);
            if (name == 0)
                break;
            thunkNames(img, "delay-import", img.asciiz(img.offset(name)), names);
        }
}

// One block of a version resource (VS_VERSIONINFO, StringFileInfo, StringTable, String...):
// prints the strings it holds and returns the offset after it.
std::size_t versionBlock(const Image &img, std::size_t at, int depth)
{
    const std::uint16_t length = img.u16(at), valueLength = img.u16(at + 2), type = img.u16(at + 4);
    const std::string key = utf8(img, at + 6);
    std::size_t units = 0;
    while (img.u16(at + 6 + 2 * units))
        ++units;
    std::size_t value = at + 6 + 2 * (units + 1);
    value = (value + 3) & ~std::size_t(3);
    if (depth == 0 && valueLength >= 52 && img.u32(value) == 0xFEEF04BD) {
        const std::uint32_t ms = img.u32(value + 8), ls = img.u32(value + 12);
        std::printf("fixed-version %u.%u.%u.%u\n", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
    }
    if (depth == 3 && type == 1) {
        std::string text = utf8(img, value, valueLength);
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        std::printf("version %s %s\n", key.c_str(), text.c_str());
    }
    std::size_t child = value + (type == 1 ? 2u * valueLength : valueLength);
    child = (child + 3) & ~std::size_t(3);
    while (child < at + length) {
        const std::size_t next = versionBlock(img, child, depth + 1);
        if (next <= child)
            break;
        child = (next + 3) & ~std::size_t(3);
    }
    return at + length;
}

struct Leaf
{
    std::uint32_t type;
    std::string name; // the name, or the number as text
    std::uint32_t rva, size;
};

// Every leaf of the resource tree: type / name / language -> data.
std::vector<Leaf> resources(const Image &img)
{
    std::vector<Leaf> leaves;
    const auto [rva, size] = img.directory(2);
    if (!rva || !size)
        return leaves;
    const std::size_t root = img.offset(rva);
    auto entries = [&](std::size_t dir, auto &&each) {
        const unsigned n = img.u16(dir + 12) + img.u16(dir + 14);
        for (unsigned i = 0; i < n; ++i) {
            const std::size_t e = dir + 16 + i * 8u;
            each(img.u32(e), img.u32(e + 4));
        }
    };
    entries(root, [&](std::uint32_t type, std::uint32_t typeAt) {
        entries(root + (typeAt & 0x7FFFFFFF), [&](std::uint32_t id, std::uint32_t idAt) {
            // A name is a counted UTF-16 string; a number is the id itself.
            const std::string name = id >> 31 ? utf8(img, root + (id & 0x7FFFFFFF) + 2,
                                                     img.u16(root + (id & 0x7FFFFFFF)))
                                              : std::to_string(id);
            entries(root + (idAt & 0x7FFFFFFF), [&](std::uint32_t, std::uint32_t dataAt) {
                const std::size_t data = root + (dataAt & 0x7FFFFFFF);
                leaves.push_back({type & 0x7FFFFFFF, name, img.u32(data), img.u32(data + 4)});
            });
        });
    });
    return leaves;
}

void resourceFacts(const Image &img)
{
    constexpr std::uint32_t rcdata = 10, groupIcon = 14, version = 16, manifest = 24;
    for (const Leaf &leaf : resources(img)) {
        const std::size_t at = img.offset(leaf.rva);
        if (leaf.type == version) {
            versionBlock(img, at, 0);
        } else if (leaf.type == groupIcon) {
            std::printf("icon");
            for (unsigned i = 0, n = img.u16(at + 4); i < n; ++i) {
                const unsigned width = img.u8(at + 6 + i * 14u);
                std::printf(" %u", width ? width : 256);
            }
            std::printf("\n");
        } else if (leaf.type == rcdata) {
            std::printf("rcdata %s %zu %u\n", leaf.name.c_str(), at, unsigned(leaf.size));
        } else if (leaf.type == manifest) {
            std::string text;
            for (std::uint32_t i = 0; i < leaf.size; ++i) {
                const char c = char(img.u8(at + i));
                text += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
            }
            std::printf("manifest %s\n", text.c_str());
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.exe\n", argv[0]);
        return 2;
    }
    try {
        const Image img(argv[1]);
        characteristics(img);
        imports(img);
        resourceFacts(img);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
