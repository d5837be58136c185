// Build tool: compresses every file of the page's build output with Brotli and writes the asset
// table that is compiled into the program (an assembler file that includes the compressed bytes and
// a C++ file that lists them).
//   vindle_embed_assets <dist dir> <output dir>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the file as raw bytes. Reaching end of file sets eof but not bad, so an empty file returns
// true with out left empty.
bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// Picks Brotli's text mode by an exact, case-sensitive extension match: "app.min.js" matches
// ".js", but "INDEX.HTML" gets generic mode.
bool is_text(const fs::path& p) {
  static const char* exts[] = {".html", ".js", ".mjs", ".css", ".svg", ".json", ".txt", ".map"};
  auto e = p.extension().string();
  return std::any_of(std::begin(exts), std::end(exts), [&](const char* x) { return e == x; });
}

// Non-printable bytes and any byte at or above 0x7f always take a three-digit octal escape. A
// UTF-8 byte 0xC3 in a path becomes \303, and a digit after it cannot extend the escape.
std::string cpp_string(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      r += buf;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r + "\"";
}

}  // namespace

// Exits with 2 on a wrong argument count and 1 on any read, compress or write failure.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vindle_embed_assets <dist dir> <output dir>\n";
    return 2;
  }
  fs::path dist = argv[1], out = argv[2];
  std::error_code ec;
  // An error here is not checked; a missing directory shows up as a failed blob write.
  fs::create_directories(out / "assets", ec);

  std::vector<fs::path> files;
  // The loop stops at the first listing error, which is reported just below.
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) {
    std::cerr << "vindle_embed_assets: cannot list " << dist << ": " << ec.message() << "\n";
    return 1;
  }
  // Sorting fixes each file's index i, so blob names and symbol names are the same on every run
  // over the same tree.
  std::sort(files.begin(), files.end());

  std::string asm_text = "# Generated: the compressed page assets.\n\t.section .rodata\n";
  std::string table = "// Generated: the embedded page assets, Brotli-compressed.\n#include \"shell/assets.hpp\"\n\n";
  std::string rows;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string raw;
    if (!read_file(files[i], raw)) {
      std::cerr << "vindle_embed_assets: cannot read " << files[i] << "\n";
      return 1;
    }
    // A zero bound falls back to the input size plus 1024 bytes.
    std::size_t cap = BrotliEncoderMaxCompressedSize(raw.size());
    if (cap == 0) cap = raw.size() + 1024;
    std::string packed(cap, '\0');
    // The size goes in as the buffer's capacity and comes back as the compressed length, which the
    // resize below keeps.
    std::size_t packed_size = cap;
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                               is_text(files[i]) ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const uint8_t*>(raw.data()), &packed_size,
                               reinterpret_cast<uint8_t*>(packed.data()))) {
      std::cerr << "vindle_embed_assets: cannot compress " << files[i] << "\n";
      return 1;
    }
    packed.resize(packed_size);
    // Blobs are named by index, so files[3] becomes assets/3.br.
    auto blob = out / "assets" / (std::to_string(i) + ".br");
    if (!write_file(blob, packed)) {
      std::cerr << "vindle_embed_assets: cannot write " << blob << "\n";
      return 1;
    }
    std::string key = "/" + fs::relative(files[i], dist).generic_string();
    std::string sym = "vindle_asset_" + std::to_string(i);
    // The size is part of the text so that a changed asset always changes this file.
    asm_text += "\t.balign 16\n\t.globl " + sym + "\n" + sym + ":\n\t.incbin \"" + fs::absolute(blob).string() +
                "\"\t# " + std::to_string(packed.size()) + " bytes, " + std::to_string(raw.size()) +
                " expanded\n\t.globl " + sym + "_end\n" + sym + "_end:\n";
    table += "extern \"C\" const unsigned char " + sym + "[];\nextern \"C\" const unsigned char " + sym + "_end[];\n";
    // Each row holds the key, the compressed bytes' bounds and the expanded size.
    rows += "    {" + cpp_string(key) + ", " + sym + ", " + sym + "_end, " + std::to_string(raw.size()) + "},\n";
  }
  // Marks the object's stack as non-executable for the linker.
  asm_text += "\t.section .note.GNU-stack,\"\",@progbits\n";
  // With no files, a null row keeps ROWS non-empty. The generated loop skips rows whose path is
  // null, so the table comes out empty.
  table +=
      "\nnamespace vindle::shell {\nnamespace {\nstruct Row {\n  const char* path;\n  const unsigned char* begin;\n"
      "  const unsigned char* end;\n  std::size_t size;\n};\nconst Row ROWS[] = {\n" +
      rows + (files.empty() ? "    {nullptr, nullptr, nullptr, 0},\n" : "") +
      "};\n}  // namespace\n\nAssetTable embedded_assets() {\n"
      "  static const std::vector<Asset> table = [] {\n    std::vector<Asset> t;\n"
      "    for (const auto& r : ROWS) {\n      if (!r.path) continue;\n"
      "      t.push_back({r.path, {r.begin, static_cast<std::size_t>(r.end - r.begin)}, r.size});\n    }\n"
      "    return t;\n  }();\n  return table;\n}\n\n}  // namespace vindle::shell\n";
  // Both outputs are written only after every asset has succeeded.
  if (!write_file(out / "assets_data.S", asm_text) || !write_file(out / "assets_table.cpp", table)) {
    std::cerr << "vindle_embed_assets: cannot write into " << out << "\n";
    return 1;
  }
  return 0;
}
