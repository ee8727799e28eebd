// Photo record decoding against Qt decoding a JPEG of the same picture, both
// from memory, side by side; prints both medians, their ratio and the heap
// peak of one decode.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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
    std::printf("heap peak of one decode: %ld bytes (output buffer not counted)\n", decodePeak());
    return 0;
}
