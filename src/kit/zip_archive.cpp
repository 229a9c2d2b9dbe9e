/*
 * Packs site files into a zip held in memory, using libzip. The archive is written into a memory
 * source when it is closed, and the finished bytes are then read back from that source, so the
 * source has to outlive the archive. Failures come back as text and success as an empty string.
 */
#include "kit/zip_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <memory>


namespace kit {

namespace {

// 1980-01-01 00:00:00 as DOS packs it: the date (year-1980)<<9 | month<<5 | day, the time 0.
constexpr zip_uint16_t fixed_dos_date = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t fixed_dos_time = 0;
// The upper 16 bits hold the Unix mode: 0100644 in octal is 0x81A4, which makes 0x81A40000.
constexpr zip_uint32_t file_attributes = zip_uint32_t{S_IFREG | 0644} << 16;

struct source_closer {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

// The whole of a source that has been written to.
std::string source_bytes(zip_source_t* source, std::string& zip) {
    if (zip_source_open(source) < 0) return zip_error_strerror(zip_source_error(source));
    std::string why;
    // Stays -1 when the seek fails, and a failed tell gives a negative size too, so one test below
    // covers both.
    zip_int64_t size = -1;
    if (zip_source_seek(source, 0, SEEK_END) == 0) size = zip_source_tell(source);
    if (size >= 0 && zip_source_seek(source, 0, SEEK_SET) == 0) {
        zip.resize(static_cast<std::size_t>(size));
        if (zip_source_read(source, zip.data(), zip.size()) != size) why = zip_error_strerror(zip_source_error(source));
    } else {
        why = zip_error_strerror(zip_source_error(source));
    }
    zip_source_close(source);
    return why;
}

}  // namespace

std::string make_zip(const std::vector<site_file>& files, std::string& zip) {
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, source_closer> memory(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!memory) {
        std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        return why;
    }
    // Kept past zip_close, which would otherwise free it with the archive.
    zip_source_keep(memory.get());
    // On success the archive takes over one of the two references and `memory` keeps the other. On
    // failure it takes neither, so one is freed by hand below and the other by `memory`.
    zip_t* archive = zip_open_from_source(memory.get(), ZIP_TRUNCATE, &error);
    if (!archive) {
        std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        zip_source_free(memory.get());  // the reference zip_open_from_source did not take
        return why;
    }
    zip_error_fini(&error);
    for (const site_file& file : files) {
        // The data is not copied, so `files` must stay unchanged until zip_close has read it.
        zip_source_t* bytes = zip_source_buffer(archive, file.bytes.data(), file.bytes.size(), 0);
        // A UTF-8 name is marked so (an unzip shows it rightly); any other is stored as it is.
        const zip_flags_t encoding = is_utf8(file.path) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW;
        const zip_int64_t index = bytes ? zip_file_add(archive, file.path.c_str(), bytes, encoding) : -1;
        if (index < 0) {
            // Once added, the source belongs to the archive; it is freed here just when the adding
            // failed. The message is built before zip_discard, which frees the archive it is read
            // from.
            if (bytes) zip_source_free(bytes);
            std::string why = file.path + ": " + zip_strerror(archive);
            zip_discard(archive);
            return why;
        }
        const auto at = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 9) < 0 ||
            zip_file_set_dostime(archive, at, fixed_dos_time, fixed_dos_date, 0) < 0 ||
            zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, file_attributes) < 0) {
            std::string why = file.path + ": " + zip_strerror(archive);
            zip_discard(archive);
            return why;
        }
    }
    // The compressing and writing happen here. A failed close leaves the archive open, so it still
    // has to be discarded.
    if (zip_close(archive) < 0) {
        std::string why = zip_strerror(archive);
        zip_discard(archive);
        return why;
    }
    return source_bytes(memory.get(), zip);
}

}  // namespace kit
