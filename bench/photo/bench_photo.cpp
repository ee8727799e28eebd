// Photo record decoding against Qt decoding a JPEG of the same picture, both
// from memory, side by side; prints both medians and their ratio, the same
// from rounds that alternate the two on the thread's CPU clock, and the heap
// peak of one decode.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "photo.h"
#include "photodecoder.h"
#include "portrait.h"

namespace {

// Heap accounting for the peak of one decode.
std::atomic<bool> counting{false};
std::atomic<long> current{0};
std::atomic<long> peak{0};

} // namespace

void *operator new(std::size_t size) {
    void *p = std::malloc(size + sizeof(std::max_align_t));
    if (!p)
        throw std::bad_alloc();
    *static_cast<std::size_t *>(p) = size;
    if (counting) {
        const long now = current += static_cast<long>(size);
        long seen = peak;
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    return static_cast<char *>(p) + sizeof(std::max_align_t);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void *p) noexcept {
    if (!p)
        return;
    char *base = static_cast<char *>(p) - sizeof(std::max_align_t);
    if (counting)
        current -= static_cast<long>(*reinterpret_cast<std::size_t *>(base));
    std::free(base);
}
void operator delete(void *p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete[](void *p) noexcept {
    operator delete(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

struct Inputs {
    std::vector<uint8_t> record;
    QByteArray jpeg;
};

const Inputs &inputs() {
    static const Inputs in = [] {
        Inputs i;
        i.record = photo::syntheticPortraitRecord();
        std::vector<unsigned char> bmp(photo::kBmpSize);
        int len = 0;
        PhotoDecoder().Unpack_Data(i.record.data(), static_cast<int>(i.record.size()), bmp.data(),
                                   &len);
        // The same 102 x 126 picture as JPEG at Qt's default quality, as the
        // service itself writes it.
        QImage picture;
        picture.loadFromData(bmp.data(), len, "BMP");
        QBuffer buffer(&i.jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG");
        return i;
    }();
    return in;
}

void BM_UnpackData(benchmark::State &state) {
    std::vector<uint8_t> record = inputs().record;
    std::vector<unsigned char> bmp(photo::kBmpSize);
    PhotoDecoder decoder;
    for (auto _ : state) {
        int len = 0;
        const int ret =
            decoder.Unpack_Data(record.data(), static_cast<int>(record.size()), bmp.data(), &len);
        benchmark::DoNotOptimize(ret);
        benchmark::DoNotOptimize(bmp.data());
    }
    state.SetLabel(std::to_string(record.size()) + "-byte record");
}

void BM_QtJpegDecode(benchmark::State &state) {
    const QByteArray &jpeg = inputs().jpeg;
    for (auto _ : state) {
        QImage image;
        const bool ok = image.loadFromData(jpeg, "JPEG");
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetLabel(std::to_string(jpeg.size()) + "-byte JPEG");
}

constexpr int kRepetitions = 15;
BENCHMARK(BM_UnpackData)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_QtJpegDecode)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// Keeps the median time per iteration of each benchmark.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> medians;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Both decoders timed in alternation, a batch of each per round, on the
// thread's CPU clock: a busy machine slows the two alike within a round,
// where separate runs of each can meet different loads. Per-decode medians
// over the rounds, and the median of the rounds' ratios.
struct Paired {
    double photo, jpeg, ratio;
    // The fastest round of each: the least disturbed by other work.
    double photoMin, jpegMin;
};

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Paired pairedRounds(int rounds, int batch) {
    std::vector<uint8_t> record = inputs().record;
    const QByteArray &jpeg = inputs().jpeg;
    std::vector<unsigned char> bmp(photo::kBmpSize);
    PhotoDecoder decoder;
    std::vector<double> photos, jpegs, ratios;
    for (int r = 0; r < rounds; ++r) {
        const double t0 = threadSeconds();
        for (int i = 0; i < batch; ++i) {
            int len = 0;
            const int ret = decoder.Unpack_Data(record.data(), static_cast<int>(record.size()),
                                                bmp.data(), &len);
            benchmark::DoNotOptimize(ret);
            benchmark::DoNotOptimize(bmp.data());
        }
        const double t1 = threadSeconds();
        for (int i = 0; i < batch; ++i) {
            QImage image;
            const bool ok = image.loadFromData(jpeg, "JPEG");
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(image.constBits());
        }
        const double t2 = threadSeconds();
        photos.push_back((t1 - t0) / batch);
        jpegs.push_back((t2 - t1) / batch);
        ratios.push_back((t1 - t0) / (t2 - t1));
    }
    return {median(photos), median(jpegs), median(ratios),
            *std::min_element(photos.begin(), photos.end()),
            *std::min_element(jpegs.begin(), jpegs.end())};
}

long decodePeak() {
    std::vector<uint8_t> record = inputs().record;
    std::vector<unsigned char> bmp(photo::kBmpSize);
    int len = 0;
    current = 0;
    peak = 0;
    counting = true;
    PhotoDecoder().Unpack_Data(record.data(), static_cast<int>(record.size()), bmp.data(), &len);
    counting = false;
    return peak;
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    inputs();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto photo = reporter.medians.find("BM_UnpackData");
    const auto jpeg = reporter.medians.find("BM_QtJpegDecode");
    if (photo != reporter.medians.end() && jpeg != reporter.medians.end()) {
        std::printf("\nmedian Unpack_Data %.1f us, Qt JPEG %.1f us, ratio %.2f (target <= 1.0)\n",
                    photo->second / 1000.0, jpeg->second / 1000.0, photo->second / jpeg->second);
    }
    const Paired p = pairedRounds(61, 20);
    std::printf("paired CPU time, 61 rounds of 20 each: Unpack_Data %.1f us, Qt JPEG %.1f us, "
                "median ratio %.2f (target <= 1.0)\n",
                p.photo * 1e6, p.jpeg * 1e6, p.ratio);
    std::printf("fastest rounds: Unpack_Data %.1f us, Qt JPEG %.1f us, ratio %.2f\n",
                p.photoMin * 1e6, p.jpegMin * 1e6, p.photoMin / p.jpegMin);
    std::printf("heap peak of one decode: %ld bytes (output buffer not counted)\n", decodePeak());
    return 0;
}
