// Makes the binary parts of the demo content that are not worth keeping in
// the repository: synthetic drum and instrument samples, placeholder plug-in
// executables and the home screen picture. Everything is deterministic (seeded
// by the file's path), so two builds give the same packages.
//
// usage: demo-assets LIST WORK OUT
// LIST holds one asset per line, fields separated by tabs; the path's first
// element "work" or "out" picks the root folder:
//   sound    PATH  VOICE SECONDS stereo|mono   headerless 16-bit PCM at 44.1 kHz
//   binary   PATH  BYTES                       placeholder executable
//   picture  PATH  WIDTH HEIGHT                JPEG home screen picture

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100.0;

// xorshift64*: tiny, and the same on every platform.
class Random final {
  public:
    // Xorshift never leaves an all-zero state, so a seed of 0 is swapped for a fixed nonzero
    // constant; otherwise each draw would be 0.
    explicit Random(std::uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // The top 53 bits fit a double exactly. Divided by 2^52 they span 0 to just under 2, so the
    // result lies in [-1, 1); a shifted value of 2^52 gives 0.0.
    double noise() { return static_cast<double>(next() >> 11) / 4503599627370496.0 - 1.0; }

  private:
    std::uint64_t state_;
};

// The bytes are read as unsigned char so that those above 0x7f are not sign-extended into the
// upper bits of h, which would make the seed depend on the platform's char. Changing either
// constant changes the noise and the filler bytes drawn from these seeds.
std::uint64_t seedFor(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : text)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// One channel of a voice; detune shifts pitches a little between channels.
std::vector<double> synth(const std::string& voice, std::size_t frames, double detune,
                          Random& rnd) {
    std::vector<double> out(frames);
    const double pi2 = 2 * std::numbers::pi;
    // Both carry over from one sample to the next: phase is the oscillator angle of the drum
    // voices, low the hat's previous noise value.
    double phase = 0, low = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        double t = i / kRate;
        double v = 0;
        if (voice == "kick") {
            // The pitch falls from 155 Hz towards 45 Hz, about 50 Hz after 0.1 s. Because it
            // moves, the angle is summed step by step; sin(2 pi f t) with a changing f would sound
            // at the wrong pitch.
            double f = (45 + 110 * std::exp(-t * 30)) * detune;
            phase += pi2 * f / kRate;
            v = std::sin(phase) * std::exp(-t * 7);
        } else if (voice == "snare") {
            phase += pi2 * 185 * detune / kRate;
            v = 0.5 * std::sin(phase) * std::exp(-t * 20) + 0.5 * rnd.noise() * std::exp(-t * 12);
        } else if (voice == "hat") {
            // Subtracting the previous noise value is a simple high-pass filter that leaves mostly
            // hiss. The difference can approach 2 in size, which makeSound clamps.
            double n = rnd.noise();
            v = (n - low) * std::exp(-t * 35);
            low = n;
        } else if (voice == "tom") {
            double f = (95 + 70 * std::exp(-t * 12)) * detune;
            phase += pi2 * f / kRate;
            v = std::sin(phase) * std::exp(-t * 5);
        } else if (voice == "clap") {
            // Bursts of 4 ms begin at 0, 11, 22 and 33 ms, the last cut short at 35 ms, over a
            // decaying tail.
            double burst = std::fmod(t, 0.011) < 0.004 && t < 0.035 ? 1.0 : 0.0;
            v = rnd.noise() * (burst + std::exp(-t * 18) * 0.6);
        } else if (voice == "bell") {
            // The partials are not whole multiples of the base pitch, which gives the metallic
            // sound. Weighted by 1/ratio they add up to at most about 1.66, so the factor 0.5
            // keeps the voice below 1.
            for (double ratio : {1.0, 2.76, 5.4, 8.93})
                v += std::sin(pi2 * 523.25 * detune * ratio * t) / ratio;
            v *= 0.5 * std::exp(-t * 2.5);
        } else { // "pad": two detuned saws with a slow attack
            // Any voice name not matched above ends here too. The saws differ by 0.7 percent, a
            // beat of about 1.5 Hz at 220 Hz, and the attack lasts a quarter of a second.
            double f = 220 * detune;
            v = (std::fmod(t * f, 1.0) + std::fmod(t * f * 1.007, 1.0) - 1.0) * 0.6 *
                std::min(1.0, t * 4);
        }
        out[i] = v;
    }
    return out;
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state and turns the write into a no-op, so
    // this one check covers both.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void makeSound(const fs::path& path, const std::string& seed, const std::string& voice,
               double seconds, bool stereo) {
    Random rnd(seedFor(seed));
    auto frames = static_cast<std::size_t>(seconds * kRate);
    // Both channels draw from the same generator, left first, so their noise differs. Swapping the
    // two calls would change the samples of the noisy voices.
    std::vector<double> left = synth(voice, frames, 1.0, rnd);
    std::vector<double> right = stereo ? synth(voice, frames, 1.012, rnd) : left;
    std::string bytes;
    bytes.reserve(frames * (stereo ? 4 : 2));
    auto put = [&bytes](double v) {
        // Clamping comes first so that loud voices flatten at the limit instead of wrapping around
        // in 16 bits. The low byte goes out first: 0.5 becomes 15000, 0x3A98, written as 98 3A.
        auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 30000));
        bytes += static_cast<char>(s & 0xff);
        bytes += static_cast<char>((s >> 8) & 0xff);
    };
    // Stereo frames are interleaved, left before right.
    for (std::size_t i = 0; i < frames; ++i) {
        put(left[i]);
        if (stereo)
            put(right[i]);
    }
    writeBytes(path, bytes);
}

void makeBinary(const fs::path& path, const std::string& seed, std::size_t size) {
    Random rnd(seedFor(seed));
    std::string bytes = "\xCF\xFA\xED\xFE"; // 64-bit Mach-O magic, for the look of it
    while (bytes.size() < size)
        bytes += static_cast<char>(rnd.next() >> 56);
    // Only matters for sizes below 4, where it cuts the magic short; otherwise the loop has
    // already stopped at exactly size bytes.
    bytes.resize(size);
    writeBytes(path, bytes);
    // The add option keeps the file's read and write bits; without it the mode would be replaced
    // by the execute bits alone.
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
}

void makePicture(const fs::path& path, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(0x1b, 0x24, 0x3a));
    sky.setColorAt(1, QColor(0x0d, 0x6e, 0x75));
    // A new QImage holds uninitialised pixels, so this fill must cover the whole picture before
    // anything else is drawn.
    p.fillRect(image.rect(), sky);
    // A few waveforms across the picture.
    for (int k = 0; k < 5; ++k) {
        QPainterPath wave;
        for (int x = 0; x <= width; x += 4) {
            // The slower second sine swells and thins each wave along the width. The height
            // reaches at most 18 + 7k pixels either side of the centre line, 46 for the last wave.
            double y = height * 0.62 + std::sin(x / (38.0 + 9 * k) + k) * (18 + 7 * k) *
                                           std::sin(x / 240.0 + k * 0.7);
            if (x == 0)
                wave.moveTo(x, y);
            else
                wave.lineTo(x, y);
        }
        p.setPen(QPen(QColor(255, 255, 255, 40 + 25 * k), 2));
        p.drawPath(wave);
    }
    p.setPen(Qt::white);
    QFont title("DejaVu Sans", 54, QFont::Bold);
    p.setFont(title);
    p.drawText(QRect(0, 60, width, 90), Qt::AlignHCenter, "Pelorin 4");
    QFont sub("DejaVu Sans", 16);
    p.setFont(sub);
    p.drawText(QRect(0, 150, width, 40), Qt::AlignHCenter, "Demo content  \u00b7  Brennox");
    p.end();
    fs::create_directories(path.parent_path());
    if (!image.save(QString::fromStdString(path.string()), "JPG", 85))
        throw std::runtime_error("cannot write " + path.string());
}

// Locale-independent: QGuiApplication switches the C locale to the user's.
double number(const std::string& text) {
    double value = 0;
    // The whole text must be consumed, so "1.5x", an empty text or a leading space is refused.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw std::runtime_error("not a number: " + text);
    return value;
}

// Empty fields are dropped, so several tabs in a row may align columns, but a field cannot be left
// blank: the later ones would move up.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, '\t');)
        if (!f.empty())
            fields.push_back(f);
    return fields;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: demo-assets LIST WORK OUT\n";
        return 2;
    }
    // Fonts for the picture need a GUI application, but never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Reads the platform variable while being constructed, so the default has to be set before it,
    // and must stay alive while pictures are drawn.
    QGuiApplication app(argc, argv);

    const fs::path work = argv[2], out = argv[3];
    std::ifstream list(argv[1]);
    if (!list) {
        std::cerr << "demo-assets: cannot read " << argv[1] << "\n";
        return 1;
    }
    // Declared outside the try block so the handler can name the line; blank and comment lines
    // count too, to match an editor's numbering.
    int lineNo = 0;
    try {
        for (std::string line; std::getline(list, line);) {
            ++lineNo;
            if (line.empty() || line[0] == '#')
                continue;
            std::vector<std::string> f = splitTabs(line);
            if (f.size() < 3)
                throw std::runtime_error("too few fields");
            fs::path rel = f[1];
            std::string root = rel.begin()->string();
            if (root != "work" && root != "out")
                throw std::runtime_error("path must begin with work/ or out/");
            // Swaps the first element for the real folder: "work/drums/a.raw" becomes
            // WORK/drums/a.raw. The seed stays the path as listed, so the output folders have no
            // influence on the bytes.
            fs::path path = (root == "work" ? work : out) / rel.lexically_relative(root);
            if (f[0] == "sound" && f.size() == 5)
                makeSound(path, f[1], f[2], number(f[3]), f[4] == "stereo");
            else if (f[0] == "binary")
                makeBinary(path, f[1], std::stoul(f[2]));
            else if (f[0] == "picture" && f.size() == 4)
                makePicture(path, std::stoi(f[2]), std::stoi(f[3]));
            else
                throw std::runtime_error("unknown asset line");
        }
    } catch (const std::exception& e) {
        // The first bad line ends the run, and assets written before it stay in place. Failed
        // number conversions and file system errors arrive here as well.
        std::cerr << "demo-assets: " << argv[1] << ":" << lineNo << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
