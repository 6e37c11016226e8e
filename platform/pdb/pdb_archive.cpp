/*
 * Writes and reads archive segments. A segment file holds an 8-byte magic, a 4-byte kind and an
 * 8-byte payload length, then the payload, then an 8-byte FNV-1a checksum of the payload, with
 * every number little-endian. PDB_SEGMENT_WRITER collects bytes in PDB_SEGMENT_BYTES blocks and,
 * when they fill up, spills them to a temporary file; commit writes the header and checksum and
 * renames the temporary to the segment's name. The writer keeps its first failure and throws it as
 * PDB_DATABASE_EXCEPTION at commit. PDB_SEGMENT_READER checks the header, the length and the
 * checksum on construction, then serves numbers, strings and lines through one buffer.
 */
#include "pdb/pdb_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "fio/fio.h"

namespace {
// ": <the C library's reason>", or nothing when it gave none.
std::string reason_of(int error_number)
{
    // An errno of 0 gives an empty string, so messages do not end in a meaningless reason.
    return error_number != 0 ? std::string(": ") + std::strerror(error_number) : std::string();
}

// The first eight bytes of every segment; the reader rejects a file that does not start with them.
constexpr char MAGIC[8] = {'M', 'O', 'R', 'V', 'P', 'D', 'B', '1'};
// Magic, 4-byte kind and 8-byte payload length: 20 bytes in all.
constexpr size_t HEADER_BYTES = 8 + 4 + 8;
// The 8-byte checksum after the payload.
constexpr size_t TRAILER_BYTES = 8;

// The 64-bit FNV-1a offset basis.
constexpr uint64_t FNV_START = 1469598103934665603ull;

// Goes on from h, the hash of the bytes before p.
uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = FNV_START)
{
    // Feeding blocks one after another, each with the hash so far, gives the same result as one
    // call over all the bytes.
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        // The 64-bit FNV prime; the xor comes before the multiply, as in FNV-1a.
        h *= 1099511628211ull;
    }
    return h;
}
template <typename OUT>
void put_le(OUT& out, uint64_t v, int bytes)
{
    // The lowest byte goes first: 0x0102 in 2 bytes gives 02 01.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint64_t get_le(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    // The inverse of put_le: bytes 02 01 give 0x0102.
    for (int i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}
}  // namespace

const char* pdb_segment_extension(PDB_SEGMENT_KIND kind)
{
    // Any other kind gets ".seg".
    switch (kind) {
    case PDB_SEGMENT_NETLIST: return ".cdb";
    case PDB_SEGMENT_HIERARCHY: return ".hdb";
    }
    return ".seg";
}

std::string gen_generate_pdb_filename(const std::string& base, const std::string& extension)
{
    return base + extension;
}

bool pdb_link_segment(const PDB_ARCHIVE& from, const PDB_ARCHIVE& to, PDB_SEGMENT_KIND kind)
{
    const std::filesystem::path source(from.get_segment_file_name(kind));
    const std::filesystem::path target(to.get_segment_file_name(kind));
    std::error_code ec;
    // Linking a file to itself is pointless; success means only that the file exists as a regular
    // file.
    if (source == target) return std::filesystem::is_regular_file(source, ec);
    // The old target goes first because create_hard_link fails on an existing target; a target
    // that was not there sets no error.
    std::filesystem::remove(target, ec);
    if (ec) return false;
    // Both archives then share one file's bytes.
    std::filesystem::create_hard_link(source, target, ec);
    return !ec;
}

void PDB_DATABASE_EXCEPTION::report() const
{
    std::cerr << "Error: " << what() << "\n";
}

void PDB_SEGMENT_BYTES::append_across_blocks(const void* p, size_t n)
{
    const auto* from = static_cast<const uint8_t*>(p);
    while (n > 0) {
        // used is the fill of the last block; when m_size is an exact multiple of s_BLOCK, a new
        // block is allocated only if none is held at that index yet.
        const size_t used = m_size % s_BLOCK;
        if (used == 0 && m_size / s_BLOCK == m_blocks.size()) m_blocks.emplace_back(new uint8_t[s_BLOCK]);
        // At most the space left in the current block, so a large append moves on block by block.
        const size_t take = std::min(n, s_BLOCK - used);
        std::memcpy(m_blocks[m_size / s_BLOCK].get() + used, from, take);
        from += take;
        m_size += take;
        n -= take;
    }
}

void PDB_SEGMENT_BYTES::patch(size_t at, const void* p, size_t n)
{
    const auto* from = static_cast<const uint8_t*>(p);
    // Only bytes already appended can be patched, and this is not checked; a patch may span a
    // block boundary.
    for (size_t i = 0; i < n; ++i) m_blocks[(at + i) / s_BLOCK][(at + i) % s_BLOCK] = from[i];
}

PDB_SEGMENT_WRITER::PDB_SEGMENT_WRITER(PDB_ARCHIVE& archive, PDB_SEGMENT_KIND kind) : m_archive(archive), m_kind(kind)
{
    // A temporary file left by an interrupt is removed.
    fio_remove_on_interrupt(temporary_name());
}

PDB_SEGMENT_WRITER::~PDB_SEGMENT_WRITER()
{
    // A file still open means commit did not finish, so the partial temporary is deleted.
    if (m_file != nullptr) {
        close_temporary();
        std::remove(temporary_name().c_str());
    }
    fio_forget_on_interrupt(temporary_name());
}

void PDB_SEGMENT_WRITER::note_failure(const char* what)
{
    // Only the first failure is kept, so the message names the original cause.
    if (!m_error.empty()) return;
    m_error = what;
    // errno is read straight after the failing call, before anything else can change it.
    m_error_number = errno;
}

void PDB_SEGMENT_WRITER::close_temporary()
{
    // fclose flushes buffered bytes, so a late write error shows up here.
    if (m_file != nullptr && std::fclose(m_file) != 0) note_failure("cannot write");
    m_file = nullptr;
}

// A number goes in as one piece of bytes, not a byte at a time: names are
// saved as numbers and short strings, tens of thousands of them.
void PDB_SEGMENT_WRITER::write_u32(uint32_t v)
{
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    write_bytes(bytes, sizeof bytes);
}
void PDB_SEGMENT_WRITER::write_u64(uint64_t v)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    write_bytes(bytes, sizeof bytes);
}
void PDB_SEGMENT_WRITER::write_bytes(const void* p, size_t n)
{
    // Every write goes through the blocks; spill_if_full decides when they go to the file.
    m_data.append(p, n);
    spill_if_full();
}

void PDB_SEGMENT_WRITER::spill()
{
    // After a failure, bytes are counted and dropped: size() keeps advancing and offsets stay
    // consistent until commit throws.
    if (!m_error.empty()) {
        m_spilled += m_data.size();
        m_data.clear();
        return;
    }
    if (m_file == nullptr) {
        // Opened for reading as well, because commit reads the payload back to checksum it.
        m_file = std::fopen(temporary_name().c_str(), "w+b");
        if (m_file == nullptr) {
            note_failure("cannot create");
            // The failure is now recorded, so the recursive call takes the discard branch above.
            return spill();
        }
        // A zeroed header placeholder, overwritten by commit once the length is known.
        const std::vector<uint8_t> head(HEADER_BYTES, 0);
        std::fwrite(head.data(), 1, head.size(), m_file);
    }
    m_data.for_each_block([this](const uint8_t* p, size_t n) { std::fwrite(p, 1, n, m_file); });
    // The error flag is checked once per spill, after all the blocks have been written.
    if (std::ferror(m_file)) note_failure("cannot write");
    // m_spilled is the number of payload bytes in the file, which is also the offset where the
    // held bytes begin.
    m_spilled += m_data.size();
    m_data.clear();
}

// Bytes already in the file are overwritten there, the others where they are held.
void PDB_SEGMENT_WRITER::patch(uint64_t at, const void* p, size_t n)
{
    const auto* bytes = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        // With m_spilled at 1000, a patch of 3 bytes at 998 writes bytes 998 and 999 to the file
        // at offset 20 + 998 and 20 + 999, and byte 1000 to the first held byte.
        if (at + i >= m_spilled) {
            m_data.patch(static_cast<size_t>(at + i - m_spilled), bytes + i, 1);
        } else if (m_error.empty()) {
            const long offset = static_cast<long>(HEADER_BYTES + at + i);
            // Seeks back to the end so that later spills still append.
            if (std::fseek(m_file, offset, SEEK_SET) != 0 || std::fputc(bytes[i], m_file) == EOF ||
                std::fseek(m_file, 0, SEEK_END) != 0)
                note_failure("cannot write");
        }
    }
}
void PDB_SEGMENT_WRITER::write_string(std::string_view s)
{
    // An 8-byte length, then the bytes themselves; read_string reads the same layout.
    write_u64(s.size());
    write_bytes(s.data(), s.size());
}

// Appends what is written to it to a segment.
class PDB_SEGMENT_APPENDER : public std::streambuf
{
public:
    explicit PDB_SEGMENT_APPENDER(PDB_SEGMENT_WRITER& writer) : m_writer(writer) {}

protected:
    int_type overflow(int_type c) override
    {
        // An EOF passed in writes nothing but is not reported as a failure.
        if (!traits_type::eq_int_type(c, traits_type::eof())) m_writer.write_u8(static_cast<uint8_t>(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* p, std::streamsize n) override
    {
        // Whole runs go straight to write_bytes, not one overflow per character.
        m_writer.write_bytes(p, static_cast<size_t>(n));
        return n;
    }

private:
    PDB_SEGMENT_WRITER& m_writer;
};

void PDB_SEGMENT_WRITER::write_streamed_string(const std::function<void(std::ostream&)>& produce)
{
    // The position of the length placeholder, patched once the length is known.
    const uint64_t length_at = size();
    write_u64(0);
    PDB_SEGMENT_APPENDER buffer(*this);
    std::ostream out(&buffer);
    produce(out);
    // With length_at 100 and 30 bytes produced, size() is 138, so the length is 138 - 100 - 8 =
    // 30.
    const uint64_t length = size() - length_at - 8;
    std::vector<uint8_t> bytes;
    put_le(bytes, length, 8);
    // patch handles both cases: the placeholder may already be in the file or still held.
    patch(length_at, bytes.data(), bytes.size());
}

// A spilled segment is finished in its temporary file: the rest of the
// bytes, the checksum read back from the file, the length in the header.
void PDB_SEGMENT_WRITER::commit_spilled(const std::string& file, const std::string& tmp)
{
    // The remaining held bytes go to the file first, so the whole payload is there.
    spill();
    uint64_t hash = FNV_START;
    // Small enough to stay in the cache while it is hashed.
    std::vector<uint8_t> chunk(size_t(64) << 10);
    // The spilled bytes are no longer in memory, so they are read back from the file to hash them.
    if (m_error.empty() && std::fseek(m_file, static_cast<long>(HEADER_BYTES), SEEK_SET) != 0)
        note_failure("cannot write");
    for (uint64_t left = m_spilled; m_error.empty() && left > 0;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
        // A short read records a failure and ends the loop; the partial hash is then not used.
        if (std::fread(chunk.data(), 1, want, m_file) != want) note_failure("cannot write");
        hash = fnv1a(chunk.data(), want, hash);
        left -= want;
    }
    // Laid out as in commit: magic, kind, payload length.
    std::vector<uint8_t> head(MAGIC, MAGIC + 8);
    put_le(head, m_kind, 4);
    put_le(head, m_spilled, 8);
    std::vector<uint8_t> tail;
    put_le(tail, hash, 8);
    // The checksum is appended at the end, then the header is written over the placeholder at
    // offset 0.
    if (m_error.empty() &&
        (std::fseek(m_file, 0, SEEK_END) != 0 || std::fwrite(tail.data(), 1, tail.size(), m_file) != tail.size() ||
         std::fseek(m_file, 0, SEEK_SET) != 0 || std::fwrite(head.data(), 1, head.size(), m_file) != head.size() ||
         std::fflush(m_file) != 0))
        note_failure("cannot write");
    close_temporary();
    // On failure the temporary is removed and the writer's error state is reset before the
    // exception goes out.
    if (!m_error.empty()) {
        std::remove(tmp.c_str());
        const std::string what = m_error + " archive file \"" + tmp + "\"" + reason_of(m_error_number);
        m_error.clear();
        m_error_number = 0;
        throw PDB_DATABASE_EXCEPTION(what);
    }
    // The segment file is replaced only once the temporary is complete.
    if (std::rename(tmp.c_str(), file.c_str()) != 0) {
        const int error_number = errno;
        std::remove(tmp.c_str());
        throw PDB_DATABASE_EXCEPTION("cannot rename \"" + tmp + "\" to \"" + file + "\"" + reason_of(error_number));
    }
}

void PDB_SEGMENT_WRITER::commit()
{
    const std::string file = m_archive.get_segment_file_name(m_kind);
    const std::string tmp = file + ".tmp";
    // A failure, even a failure to create the file, also goes through commit_spilled, which throws
    // it.
    if (m_file != nullptr || !m_error.empty()) return commit_spilled(file, tmp);
    std::vector<uint8_t> head(MAGIC, MAGIC + 8);
    put_le(head, m_kind, 4);
    put_le(head, m_data.size(), 8);
    uint64_t hash = FNV_START;
    // Chained over the held blocks in order; it equals one hash of the whole payload.
    m_data.for_each_block([&hash](const uint8_t* p, size_t n) { hash = fnv1a(p, n, hash); });
    std::vector<uint8_t> tail;
    put_le(tail, hash, 8);
    {
        // Cleared so that reason_of adds nothing if the stream fails without setting errno.
        errno = 0;
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) throw PDB_DATABASE_EXCEPTION("cannot create archive file \"" + tmp + "\"" + reason_of(errno));
        f.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        m_data.for_each_block([&f](const uint8_t* p, size_t n) {
            f.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
        });
        f.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
        // Flushed before the check so that buffered write errors show up.
        f.flush();
        if (!f) {
            const int error_number = errno;
            std::remove(tmp.c_str());
            throw PDB_DATABASE_EXCEPTION("cannot write archive file \"" + tmp + "\"" + reason_of(error_number));
        }
    }
    if (std::rename(tmp.c_str(), file.c_str()) != 0) {
        const int error_number = errno;
        std::remove(tmp.c_str());
        throw PDB_DATABASE_EXCEPTION("cannot rename \"" + tmp + "\" to \"" + file + "\"" + reason_of(error_number));
    }
}

PDB_SEGMENT_READER::PDB_SEGMENT_READER(PDB_ARCHIVE& archive, PDB_SEGMENT_KIND kind)
    : m_file(archive.get_segment_file_name(kind))
{
    std::string error;
    // Opened only when the file check passes; the check's message is used, or "cannot open" when
    // it gave none.
    if (fio_check_user_file(m_file, error)) m_stream.reset(std::fopen(m_file.c_str(), "rb"));
    if (m_stream == nullptr)
        throw PDB_DATABASE_EXCEPTION("cannot read archive file \"" + m_file +
                                     "\": " + (error.empty() ? std::string("cannot open") : error));
    uint8_t head[HEADER_BYTES];
    // A file shorter than the header, or one with the wrong magic, is rejected.
    if (std::fread(head, 1, HEADER_BYTES, m_stream.get()) != HEADER_BYTES || std::memcmp(head, MAGIC, 8) != 0)
        fail("\"" + m_file + "\" is not an archive segment or is truncated");
    // A segment of another kind under this name is an error, not something to skip.
    if (get_le(head + 8, 4) != kind) fail("\"" + m_file + "\" holds another kind of segment");
    const uint64_t length = get_le(head + 12, 8);
    if (std::fseek(m_stream.get(), 0, SEEK_END) != 0) fail("cannot read archive file \"" + m_file + "\"");
    const long size = std::ftell(m_stream.get());
    // The file size must be exactly header + payload + trailer: with a length of 1000, the file
    // must be 1028 bytes.
    if (size < 0 || static_cast<uint64_t>(size) < HEADER_BYTES + TRAILER_BYTES ||
        length != static_cast<uint64_t>(size) - HEADER_BYTES - TRAILER_BYTES)
        fail("\"" + m_file + "\" is truncated or has extra bytes");
    m_end = length;
    // The checksum over the payload, a block at a time, before a byte goes out.
    m_buffer.resize(static_cast<size_t>(std::min<uint64_t>(length + TRAILER_BYTES, PDB_SEGMENT_BYTES::s_BLOCK)));
    if (std::fseek(m_stream.get(), static_cast<long>(HEADER_BYTES), SEEK_SET) != 0)
        fail("cannot read \"" + m_file + "\"");
    uint64_t hash = FNV_START;
    // The whole payload is hashed before any of it is served, so damage is found up front.
    for (uint64_t left = length; left > 0;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, m_buffer.size()));
        if (std::fread(m_buffer.data(), 1, want, m_stream.get()) != want) fail("cannot read \"" + m_file + "\"");
        hash = fnv1a(m_buffer.data(), want, hash);
        left -= want;
    }
    uint8_t tail[TRAILER_BYTES];
    // The trailer directly follows the payload that was just read.
    if (std::fread(tail, 1, TRAILER_BYTES, m_stream.get()) != TRAILER_BYTES || hash != get_le(tail, 8))
        fail("\"" + m_file + "\" is damaged (checksum mismatch)");
    // Back to the start of the payload for the reads that follow.
    if (std::fseek(m_stream.get(), static_cast<long>(HEADER_BYTES), SEEK_SET) != 0)
        fail("cannot read \"" + m_file + "\"");
}

void PDB_SEGMENT_READER::fail(const std::string& what) const
{
    throw PDB_DATABASE_EXCEPTION(what);
}

size_t PDB_SEGMENT_READER::available()
{
    // Refills only when the buffer is used up and payload remains; the count is capped at m_end -
    // m_pos, so the trailer is never served.
    if (m_buffer_pos == m_buffer_end && m_pos < m_end) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(m_end - m_pos, m_buffer.size()));
        // The checksum pass read these bytes already, so a short read now means the file changed.
        if (std::fread(m_buffer.data(), 1, want, m_stream.get()) != want)
            fail("\"" + m_file + "\" changed while it was read");
        m_buffer_pos = 0;
        m_buffer_end = want;
    }
    return m_buffer_end - m_buffer_pos;
}

void PDB_SEGMENT_READER::need(uint64_t n) const
{
    // m_pos never passes m_end, so the subtraction cannot wrap.
    if (m_end - m_pos < n) fail("\"" + m_file + "\": read past the end of the segment");
}

uint8_t PDB_SEGMENT_READER::read_u8()
{
    need(1);
    // need has already ensured a byte remains, so this makes sure one is in the buffer.
    available();
    ++m_pos;
    return m_buffer[m_buffer_pos++];
}

uint32_t PDB_SEGMENT_READER::read_u32()
{
    need(4);
    // Fast path when all four bytes are buffered; otherwise byte by byte across a refill.
    if (m_buffer_end - m_buffer_pos >= 4) {
        const uint32_t v = static_cast<uint32_t>(get_le(m_buffer.data() + m_buffer_pos, 4));
        m_buffer_pos += 4;
        m_pos += 4;
        return v;
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(read_u8()) << (8 * i);
    return v;
}

uint64_t PDB_SEGMENT_READER::read_u64()
{
    need(8);
    // The same split as read_u32, for eight bytes.
    if (m_buffer_end - m_buffer_pos >= 8) {
        const uint64_t v = get_le(m_buffer.data() + m_buffer_pos, 8);
        m_buffer_pos += 8;
        m_pos += 8;
        return v;
    }
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(read_u8()) << (8 * i);
    return v;
}

std::string PDB_SEGMENT_READER::read_string()
{
    const uint64_t n = read_u64();
    // Checked before reserve, so a damaged length fails here instead of reserving past what the
    // segment holds.
    need(n);
    std::string s;
    s.reserve(static_cast<size_t>(n));
    while (s.size() < n) {
        // available refills the buffer; each pass copies what is buffered, up to the rest of the
        // string.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(available(), n - s.size()));
        s.append(reinterpret_cast<const char*>(m_buffer.data() + m_buffer_pos), take);
        m_buffer_pos += take;
        m_pos += take;
    }
    return s;
}

PDB_SEGMENT_READER::LINES PDB_SEGMENT_READER::read_string_lines()
{
    const uint64_t n = read_u64();
    // The lines are read lazily from the reader, within the n bytes of this string.
    need(n);
    return LINES(*this, n);
}

bool PDB_SEGMENT_READER::LINES::next(std::string_view& line)
{
    // The previous line may point into m_carry, so a view is valid only until the next call.
    m_carry.clear();
    while (m_left > 0) {
        PDB_SEGMENT_READER& r = m_reader;
        // Limited to m_left so the newline search never runs into bytes past this string.
        const size_t held = static_cast<size_t>(std::min<uint64_t>(r.available(), m_left));
        const char* from = reinterpret_cast<const char*>(r.m_buffer.data() + r.m_buffer_pos);
        const void* newline = std::memchr(from, '\n', held);
        // take includes the newline, which is consumed but not returned.
        const size_t take = newline ? static_cast<size_t>(static_cast<const char*>(newline) - from) + 1 : held;
        r.m_buffer_pos += take;
        r.m_pos += take;
        m_left -= take;
        // No newline in the buffer: the piece is carried over and the buffer refilled.
        if (newline == nullptr) {
            m_carry.append(from, take);
            continue;
        }
        // A line wholly in the buffer goes out without a copy.
        if (m_carry.empty()) line = std::string_view(from, take - 1);
        else line = std::string_view(m_carry.append(from, take - 1));
        return true;
    }
    // A final line without a newline is still returned: "a\nb" gives "a" and "b", while "a\n"
    // gives only "a".
    if (m_carry.empty()) return false;
    line = m_carry;
    return true;
}

void PDB_SEGMENT_READER::expect_end() const
{
    // Fails when the payload holds bytes that nothing has read.
    if (!at_end()) throw PDB_DATABASE_EXCEPTION("\"" + m_file + "\": unexpected bytes after the content");
}
