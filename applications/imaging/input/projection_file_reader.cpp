/*
 * Turns a text file with a 3x4 projection matrix into the pose and calibration of an image record.
 * The file is read whole and parsed into twelve numbers; the left 3x3 part is split into an upper
 * triangular K and a rotation R, and the last column gives the camera position. The record is
 * changed only after every check has passed. Its width and height must be set beforehand, since
 * the calibration is scaled by them. A file that cannot be opened counts as success and changes
 * nothing.
 */
#include "applications/core/base/memory.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/text/strict_number.h"
#include "applications/imaging/input/image_metadata.h"

#include <cmath>
#include <cstring>

namespace vm {
namespace {

// A projection file holds a dozen numbers; anything far larger is not one.
constexpr std::uint32_t kMaxProjectionFile = 1u << 16;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

using Matrix = double[3][3];

// out must not be a or b, because their entries are still read while out is being filled;
// decompose goes through a separate matrix for that reason.
void multiply(const Matrix a, const Matrix b, Matrix out)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
}

double determinant(const Matrix m)
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

void identity(Matrix m)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = r == c ? 1.0 : 0.0;
}

// RQ decomposition by three Givens rotations: about x zeroing (2,1), about
// y zeroing (2,0), about z zeroing (1,0); K = M * Qx * Qy * Qz, R = Q^T.
void decompose(const Matrix m, Matrix k, Matrix r)
{
    // Collects the rotations so that a equals m * q after every step.
    Matrix q;
    identity(q);
    Matrix a;
    std::memcpy(a, m, sizeof(a));
    // The order keeps earlier zeros: the turn about y leaves column 1 alone, and the turn about z
    // mixes columns 0 and 1, whose entries in row 2 are both zero by then.
    for (int step = 0; step < 3; ++step) {
        Matrix g;
        identity(g);
        double x = 0, y = 0;
        int i = 0, j = 0;
        if (step == 0) { x = a[2][2]; y = a[2][1]; i = 1; j = 2; }      // about x
        else if (step == 1) { x = a[2][2]; y = a[2][0]; i = 0; j = 2; } // about y
        else { x = a[1][1]; y = a[1][0]; i = 0; j = 1; }                // about z
        // The entry is already zero, and a length of 0 would make the divisions below give NaN.
        if (x == 0 && y == 0)
            continue;
        // With x = 4 and y = 3 the length is 5, c = 0.8 and s = 0.6: the entry becomes 0.8 * 3 -
        // 0.6 * 4 = 0 and the diagonal one 0.6 * 3 + 0.8 * 4 = 5.
        const double length = std::hypot(x, y);
        const double c = x / length;
        const double s = y / length;
        // Column i of a * g becomes c * a_i - s * a_j, which zeroes the entry.
        g[i][i] = c;
        g[j][j] = c;
        g[j][i] = -s;
        g[i][j] = s;
        Matrix next;
        multiply(a, g, next);
        std::memcpy(a, next, sizeof(a));
        multiply(q, g, next);
        std::memcpy(q, next, sizeof(q));
    }
    std::memcpy(k, a, sizeof(a));
    // From m * q = k follows m = k * q^T, since the inverse of a rotation is its transpose.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            r[row][col] = q[col][row];
}

// A file that cannot be opened gives S_OK with opened false and no text. With S_OK and opened true
// the caller owns the buffer and must pass it to freeBlock.
HRESULT readWholeFile(const char16_t* path, char** text, bool* opened)
{
    *opened = false;
    IStream* raw = nullptr;
    if (FAILED(createFileStream(&raw, path, 0)) || !raw)
        return S_OK;
    Holder<IStream> stream = Holder<IStream>::adopt(raw);
    *opened = true;
    char* buffer = static_cast<char*>(allocateBlock(kMaxProjectionFile + 1));
    if (!buffer)
        return E_OUTOFMEMORY;
    std::uint32_t total = 0;
    // One Read may return less than asked for, so it is repeated until nothing more comes or the
    // buffer is full. The byte beyond the limit is kept for the terminator.
    for (;;) {
        std::uint32_t got = 0;
        const HRESULT hr = stream->Read(buffer + total, kMaxProjectionFile - total, &got);
        if (FAILED(hr)) {
            freeBlock(buffer);
            return hr;
        }
        total += got;
        if (got == 0 || total == kMaxProjectionFile)
            break;
    }
    buffer[total] = 0;
    *text = buffer;
    return S_OK;
}

HRESULT readNumbers(const char* text, double* numbers)
{
    while (isSpace(*text))
        ++text;
    // The header word is optional, but a first token starting with 'C' has to be exactly
    // "CONTOUR".
    if (*text == 'C') {
        const char* end = text;
        while (*end && !isSpace(*end))
            ++end;
        if (end - text != 7 || std::memcmp(text, "CONTOUR", 7) != 0)
            return E_UNEXPECTED;
        text = end;
    }
    for (int i = 0; i < 12; ++i) {
        while (isSpace(*text))
            ++text;
        const char* end = text;
        while (*end && !isSpace(*end))
            ++end;
        // An empty token means that the text ended before the twelfth number. Text after the
        // twelfth is not looked at.
        if (end == text)
            return E_FAIL;
        char16_t token[64];
        const std::size_t length = std::size_t(end - text);
        if (length >= 64)
            return E_FAIL;
        // Going through unsigned char keeps bytes above 127 from being sign-extended: 0xE9 becomes
        // 0x00E9, not 0xFFE9.
        for (std::size_t c = 0; c < length; ++c)
            token[c] = char16_t(static_cast<unsigned char>(text[c]));
        token[length] = 0;
        if (FAILED(parseDoubleStrict(token, &numbers[i], length)))
            return E_FAIL;
        text = end;
    }
    return S_OK;
}

} // namespace

HRESULT readProjectionFile(ImageMetadata& image, const char16_t* sidePath)
{
    if (!sidePath)
        return E_INVALIDARG;
    char* text = nullptr;
    bool opened = false;
    VM_RETURN_IF_FAILED(readWholeFile(sidePath, &text, &opened));
    if (!opened)
        return S_OK;
    double numbers[12];
    const HRESULT hr = readNumbers(text, numbers);
    // Freed before the result is checked, so a parse failure releases the text too.
    freeBlock(text);
    VM_RETURN_IF_FAILED(hr);

    Matrix m;
    double p[3];
    // The numbers come row by row, four to a row: numbers 4 to 6 are row 1 of m, and number 7 is
    // p[1].
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col)
            m[row][col] = numbers[row * 4 + col];
        p[row] = numbers[row * 4 + 3];
    }
    const double det = determinant(m);
    if (!(std::isfinite(det) && det != 0.0))
        return E_UNEXPECTED;
    if (image.width == 0 && image.height == 0)
        return E_UNEXPECTED;
    // P and -P project alike; with det M > 0 the decomposition keeps the
    // camera facing the scene.
    if (det < 0) {
        for (auto& row : m)
            for (double& v : row)
                v = -v;
        for (double& v : p)
            v = -v;
    }
    Matrix k, r;
    decompose(m, k, r);
    // D = diag(+-1) with det D = +1 (det K > 0 here): K * D has a positive
    // diagonal and D * R stays a rotation.
    for (int i = 0; i < 3; ++i) {
        // Negating column i of K together with row i of R leaves their product unchanged.
        if (k[i][i] < 0) {
            for (int row = 0; row < 3; ++row)
                k[row][i] = -k[row][i];
            for (int col = 0; col < 3; ++col)
                r[i][col] = -r[i][col];
        }
    }
    const double s = k[2][2];
    if (!(s > 0) || k[0][0] == 0 || k[1][1] == 0)
        return E_UNEXPECTED;
    // A projection matrix is defined only up to scale; dividing by k[2][2] removes that factor
    // from the intrinsics.
    const double fx = k[0][0] / s, fy = k[1][1] / s, t = k[0][1] / s, cx = k[0][2] / s, cy = k[1][2] / s;
    // q = K^-1 * p by back substitution on the upper triangle.
    double q[3];
    // Uses K before the division, because p carries the same scale factor and the two cancel.
    q[2] = p[2] / k[2][2];
    q[1] = (p[1] - k[1][2] * q[2]) / k[1][1];
    q[0] = (p[0] - k[0][1] * q[1] - k[0][2] * q[2]) / k[0][0];

    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            image.xmpRotation[row * 3 + col] = r[row][col];
    // The camera centre C solves R * C + q = 0, so C = -R^T * q; the transpose shows in r being
    // indexed by column.
    for (int col = 0; col < 3; ++col)
        image.xmpPosition[col] = -(r[0][col] * q[0] + r[1][col] * q[1] + r[2][col] * q[2]);
    std::memcpy(image.priorRotation, image.xmpRotation, sizeof(image.priorRotation));
    std::memcpy(image.priorPosition, image.xmpPosition, sizeof(image.priorPosition));
    image.xmpPoseFlags = kPoseInitial | kPoseSidecarPosition | kPoseRotationGiven;
    image.priorFlags = kPriorMetricPose;
    image.distortionModel = 0;
    image.calibrationFlags = kCalibrationAllExact;
    image.intrinsics.aspect = fy / fx;
    // Lengths are stored relative to the longer side, and the principal point relative to the
    // middle: at 6000 x 4000, fx = 4800 gives 0.8 and cx = 3030 gives 30 / 6000 = 0.005.
    const double larger = double(image.width > image.height ? image.width : image.height);
    image.intrinsics.focal = fx / larger;
    image.intrinsics.skew = t / larger;
    image.intrinsics.cx = (cx - double(image.width / 2)) / larger;
    image.intrinsics.cy = (cy - double(image.height / 2)) / larger;
    return S_OK;
}

} // namespace vm
