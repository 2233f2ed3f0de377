// Feeds arbitrary bytes to the text imports: the first byte picks what
// reads the rest, an import-format descriptor (whose ground control
// entries are then read as parser descriptions) or a ground control file
// under one of two fixed formats, or a measurement file by name or by
// index, a flight log by name or a GPX track. Nothing may crash, hang or allocate
// beyond what the input justifies.
#include "applications/app/jobs/imports/flight_log_import.h"
#include "applications/app/jobs/imports/ground_control_import.h"
#include "applications/app/jobs/imports/measurement_file_reader.h"
#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Formats for modes 1 and 2. The second puts the name after the coordinates, leaves columns 2 and
// 4 unused and gives two comment characters, so fields have to be picked by index and not by file
// order.
constexpr const char* kFormats[] = {
    "<parser separator=\",\" comment=\"#\"><Name index=\"0\"/><X index=\"1\"/><Y index=\"2\"/>"
    "<Altitude index=\"3\"/></parser>",
    "<parser separator=\";\" comment=\"#%\"><Name index=\"3\"/><Latitude index=\"0\" format=\"degrees\"/>"
    "<Longitude index=\"1\" format=\"degrees\"/><Altitude index=\"5\"/></parser>",
};

// Modes 3 and 4. The first format finds the image by name; the second has no format on its Image
// column and declares no comment characters.
constexpr const char* kMeasurementFormats[] = {
    "<parser separator=\",\" comment=\"#\"><Image index=\"0\" format=\"name\"/><PointName index=\"1\"/>"
    "<X index=\"2\"/><Y index=\"3\"/></parser>",
    "<parser separator=\";\"><Image index=\"2\"/><PointName index=\"0\"/><X index=\"1\"/><Y index=\"3\"/></parser>",
};

constexpr char kFlightLogFormat[] = "<parser separator=\",\" comment=\"#\"><Image index=\"0\" format=\"name\"/>"
                                    "<X index=\"1\"/><Y index=\"2\"/><Altitude index=\"3\"/></parser>";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The remainder picks the reader: 0 descriptor, 1 and 2 ground control, 3 and 4 measurements,
    // 5 flight log, 6 GPX track. A first byte of 10 gives 10 % 7 = 3, hence kMeasurementFormats[3
    // - 3]. A format added to a table shifts the modes after it, so the modulus and the index
    // offsets below change with it.
    const std::uint8_t mode = data[0] % 7;
    ++data;
    --size;
    if (mode == 0) {
        vm::Holder<vm::IImportFormatList> list;
        if (SUCCEEDED(vm::readImportFormatListFromBytes(data, size, vm::kGroundControlFormatsRoot, list.put())))
            for (std::uint32_t i = 0; i < list->count(); ++i) {
                vm::ImportFormatEntry entry{};
                if (SUCCEEDED(list->getEntry(i, &entry))) {
                    vm::DelimitedFormat format;
                    // The result is ignored because arbitrary descriptors may well be rejected.
                    vm::readGroundControlFormat(entry, format);
                }
            }
        return 0;
    }
    vm::Holder<IStream> stream;
    if (FAILED(vm::createMemoryStream64(stream.put(), size)))
        return 0;
    std::uint32_t written = 0;
    stream->Write(data, static_cast<std::uint32_t>(size), &written);
    // Writing leaves the position at the end; without the rewind the readers would find no bytes.
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    if (mode <= 2) {
        vm::DelimitedFormat format;
        const vm::ImportFormatEntry entry{"fuzz", "cvs", kFormats[mode - 1], nullptr};
        // The format is a constant, so a refusal cannot be blamed on the fuzzed bytes and stops
        // the run.
        if (FAILED(vm::readGroundControlFormat(entry, format)))
            std::abort();
        std::vector<vm::GroundControlRecord> records;
        vm::readGroundControlRecords(stream.get(), format, nullptr, nullptr, records);
        return 0;
    }
    if (mode == 5) {
        vm::FlightLogFormat format;
        if (FAILED(vm::readFlightLogFormat({"fuzz", "cvs", kFlightLogFormat, nullptr}, format)))
            std::abort();
        std::vector<vm::FlightLogPrior> priors;
        vm::readFlightLogText(stream.get(), format, {u"/a/IMG_1.JPG", u"b.tif"}, nullptr, nullptr, priors);
        return 0;
    }
    if (mode == 6) {
        std::vector<vm::GpsTrackPoint> track;
        vm::FlightLogFormat format;
        format.gpx = true;
        std::vector<vm::FlightLogPrior> priors;
        // A successful read yields at least one point, so front and back are valid. The three
        // inputs cover a capture on the first point, none at all, and one a tick (100 ns) past the
        // last, which gets no prior.
        if (SUCCEEDED(vm::readGpxTrack(stream.get(), track)))
            vm::trackPriors(track, format, {track.front().time, std::nullopt, track.back().time + 1}, nullptr, priors);
        return 0;
    }
    vm::MeasurementFormat format;
    const vm::ImportFormatEntry entry{"fuzz", "cvs", kMeasurementFormats[mode - 3], nullptr};
    if (FAILED(vm::readMeasurementFormat(entry, format)))
        std::abort();
    const std::vector<vm::MeasurementImage> images = {{u"/a/IMG_1.JPG", 1, 320, 240}, {u"b.tif", 2, 100, 400}};
    vm::Holder<vm::IMeasurementList> list;
    if (SUCCEEDED(vm::createMeasurementList(list.put())))
        vm::readMeasurementFile(stream.get(), format, images, nullptr, list.get());
    return 0;
}
