// Writes the coordinate-system database of PROJ's EPSG list ("epsg.xml"),
// which the build puts beside the program for the picker's default
// database. Usage: vm_write_epsg_database OUT.xml. Exit 0 when written.
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/streams/file_stream.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vm_write_epsg_database OUT.xml\n");
        return 2;
    }
    vm::Holder<ICoordinateSystemDatabase> database;
    HRESULT hr = vm::coordsys::createProjCoordinateSystemDatabase("EPSG", database.put());
    if (FAILED(hr)) {
        std::fprintf(stderr, "PROJ's EPSG list could not be read (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    const std::string narrow(argv[1]);
    const std::u16string path(narrow.begin(), narrow.end());
    vm::Holder<IStream> stream;
    hr = vm::openFileStream(path.c_str(), vm::kFileStreamWrite | vm::kFileStreamCreate, stream.put());
    if (SUCCEEDED(hr))
        hr = vm::coordsys::writeCoordinateSystemDatabase(database.get(), stream.get());
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s could not be written (0x%08X)\n", argv[1], static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}
