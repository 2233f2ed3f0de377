// Reading a written video back with the codec libraries' own programs
// (ffprobe, ffmpeg), so a test judges the file as any player would. Tests
// skip when the programs are not installed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vm::testing {

inline bool haveProgram(const char* name)
{
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs `command` under the shell and gives its standard output; false when
// it could not run or exited with an error.
inline bool runCapture(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return false;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, got);
    return ::pclose(pipe) == 0;
}

inline std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The first video stream's codec, size, pixel format, rate and decoded
// frame count, from ffprobe.
struct ProbedVideo {
    std::string codec;
    int width = 0;
    int height = 0;
    std::string pixelFormat;
    std::string frameRate;
    int frames = -1;
};

inline bool probeVideo(const std::string& path, ProbedVideo& probed)
{
    std::string text;
    const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=codec_name,width,height,pix_fmt,r_frame_rate,nb_read_frames "
                                "-of default=noprint_wrappers=1 " +
                                shellQuoted(path) + " 2>/dev/null";
    if (!runCapture(command, text))
        return false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name")
            probed.codec = value;
        else if (key == "width")
            probed.width = std::atoi(value.c_str());
        else if (key == "height")
            probed.height = std::atoi(value.c_str());
        else if (key == "pix_fmt")
            probed.pixelFormat = value;
        else if (key == "r_frame_rate")
            probed.frameRate = value;
        else if (key == "nb_read_frames")
            probed.frames = std::atoi(value.c_str());
    }
    return true;
}

// Every frame decoded as packed 8-bit RGB, frames one after another.
inline bool decodeRgbFrames(const std::string& path, std::vector<unsigned char>& rgb)
{
    std::string bytes;
    const std::string command = "ffmpeg -v error -i " + shellQuoted(path) + " -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
    if (!runCapture(command, bytes))
        return false;
    rgb.assign(bytes.begin(), bytes.end());
    return true;
}

} // namespace vm::testing
