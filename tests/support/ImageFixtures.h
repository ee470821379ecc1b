#pragma once

#include "support/FileBytes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell::test {

// Photos made at test time with the Debian tools (ffmpeg, heif-enc from libheif-examples,
// exiftool) and exiv2, and independent ways to look at them afterwards.

enum class ImageKind { jpeg, png, heic, tiff, webp };

const char* extensionOf(ImageKind kind);  // "jpg", "png", "heic", "tiff", "webp"

// Runs a program with an argument vector (no shell), standard output and errors together into
// `output`; returns the exit status (-1 when it could not start).
int runTool(const std::vector<std::string>& argv, std::string* output = nullptr);

// A small test-pattern photo of `kind` at `file`. With a date, EXIF DateTimeOriginal,
// DateTimeDigitized and the TIFF DateTime hold it ("yyyy:MM:dd HH:mm:ss"). Throws on failure.
void makeImage(ImageKind kind, const std::filesystem::path& file,
               const std::optional<std::string>& exifDate = std::nullopt, int width = 320, int height = 240);

// Sets EXIF tags through exiv2 ("Exif.Photo.DateTimeOriginal" = "..."), for every format exiv2
// writes (JPEG, TIFF, WebP). Throws on failure.
void setExifTags(const std::filesystem::path& file, const std::vector<std::pair<std::string, std::string>>& tags);

// An uncompressed 8-bit grey TIFF of `pages` pages (IFDs), each with its own pixel pattern.
void makeMultiPageTiff(const std::filesystem::path& file, int pages);

// How a camera JPEG's Exif block is laid out (see makeCameraJpeg). An empty date leaves its tag out.
struct CameraExif {
    std::string dateTimeOriginal = "2001:02:03 04:05:06";
    std::string dateTimeDigitized = "2001:02:03 04:05:06";
    std::string dateTime = "2001:02:03 04:05:06";  // IFD0 DateTime
    // The maker note's IFD declares 65,535 entries: exiftool keeps the note as a block, exiv2 0.27
    // drops it when it rewrites the file.
    bool damagedMakerNote = false;
    // A last IFD0 entry of tag 0 with the unknown type 0x1234; exiv2 0.27, when it re-lays IFD0,
    // sorts it to the front, where exiftool takes it for a corrupt IFD and finds no dates.
    bool junkIfd0Entry = false;
};

// A small JPEG whose Exif block is built byte by byte as a Canon camera writes it: IFD0 with Make
// "Canon" and Model "Canon EOS 5D", an Exif IFD with the dates and a 2,230-byte Canon maker note
// (an IFD of 20 entries whose values lie inside the note, padded with zeros). Throws on failure.
void makeCameraJpeg(const std::filesystem::path& file, const CameraExif& exif = {});

// The size exiftool gives the file's maker note(s) in bytes; 0 when it has none.
std::uint64_t makerNoteBytes(const std::filesystem::path& file);

// exiftool's reading of one tag (-s3, numeric with `numeric`); none when it prints nothing.
std::optional<std::string> exiftoolTag(const std::filesystem::path& file, const std::string& tag,
                                       bool numeric = false);

// The image data of the file, leaving out every metadata container: JPEG segments other than
// APPn/COM plus the entropy-coded data; PNG IHDR, PLTE and IDAT data; WebP VP8/VP8L/ALPH chunks;
// TIFF strips of every page; HEIF decoded pixels of every top-level image. Equal before and after
// a metadata rewrite exactly when the pixels were carried over. Throws when it cannot be read.
std::string imageData(const std::filesystem::path& file);

// Number of pages (TIFF IFDs) or top-level images (HEIF); 1 for the other formats.
int imageCount(const std::filesystem::path& file);

} // namespace tarnwell::test
