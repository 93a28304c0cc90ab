/*
 * Decodes an audio file through QAudioDecoder, converting each buffer to floats and passing it to
 * the caller's callback. run makes one attempt inside a local event loop. The loop ends on finish,
 * on a decoder error, when the callback returns false, or when a 60-second stall timer fires; the
 * timer restarts after each batch of buffers. decode first lets the decoder pick its output
 * format. If no block reached the caller, it tries again asking for 16-bit stereo at 44.1 kHz.
 */
#include "audio/decoder.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>

#include <optional>
#include <vector>

namespace audio::decoder {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A decoder that hands out nothing for this long has stalled; the job waiting on it must end.
constexpr auto stall_limit = 60s;

// The samples of a buffer as floats, whatever format the decoder chose.
bool to_float(const QAudioBuffer& buffer, std::vector<float>& out) {
    const QAudioFormat format = buffer.format();
    const auto count = static_cast<size_t>(buffer.sampleCount());
    out.resize(count);
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8: {
        const auto* in = buffer.constData<quint8>();
        for (size_t i = 0; i < count; ++i) {
            // Unsigned 8-bit samples are centred on 128: 0 maps to -1.0, 128 to 0.0 and 255 to
            // about 0.992.
            out[i] = (static_cast<float>(in[i]) - 128.0f) / 128.0f;
        }
        return true;
    }
    case QAudioFormat::Int16: {
        const auto* in = buffer.constData<qint16>();
        for (size_t i = 0; i < count; ++i) {
            out[i] = static_cast<float>(in[i]) / 32768.0f;
        }
        return true;
    }
    case QAudioFormat::Int32: {
        const auto* in = buffer.constData<qint32>();
        for (size_t i = 0; i < count; ++i) {
            // The division runs in double because float cannot hold every 32-bit value;
            // -2147483648 maps to exactly -1.0.
            out[i] = static_cast<float>(static_cast<double>(in[i]) / 2147483648.0);
        }
        return true;
    }
    case QAudioFormat::Float: {
        const auto* in = buffer.constData<float>();
        out.assign(in, in + count);
        return true;
    }
    // Any other sample format returns false, which take turns into an error that ends the attempt.
    default:
        return false;
    }
}

struct Attempt {
    util::Result<void> result;
    // Blocks handed to the caller; an attempt that gave some is never repeated.
    size_t delivered = 0;
};

Attempt run(const fs::path& file, const std::optional<QAudioFormat>& format,
            const std::function<bool(const Block&)>& on_block) {
    QAudioDecoder decoder;
    if (format) {
        decoder.setAudioFormat(*format);
    }
    // GStreamer wants an absolute file address.
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    decoder.setSource(QUrl::fromLocalFile(QString::fromStdString((ec ? file : absolute).string())));

    QEventLoop loop;
    QTimer stall;
    stall.setSingleShot(true);
    stall.setInterval(stall_limit);
    std::optional<std::string> error;
    size_t delivered = 0;
    std::vector<float> samples;

    // Drains every buffer ready now and skips empty or invalid ones without counting them. samples
    // is reused across buffers, so a Block's span is valid only during its on_block call.
    auto take = [&] {
        while (!error && decoder.bufferAvailable()) {
            const QAudioBuffer buffer = decoder.read();
            if (!buffer.isValid() || buffer.frameCount() == 0) {
                continue;
            }
            if (!to_float(buffer, samples)) {
                error = "the decoder gave samples of an unknown format";
                break;
            }
            const auto channels =
                static_cast<uint32_t>(std::max(1, buffer.format().channelCount()));
            // A negative rate becomes 0, the value Block uses for unknown; the channel count is at
            // least 1.
            const auto rate = static_cast<uint32_t>(std::max(0, buffer.format().sampleRate()));
            // Counted before the callback runs, so a block the caller rejected still counts and
            // rules out a retry.
            ++delivered;
            if (!on_block(Block{samples, channels, rate})) {
                error = "stopped";
                break;
            }
        }
        if (error) {
            decoder.stop();
            loop.quit();
        } else {
            // Each batch restarts the stall timer, so the 60-second limit applies to the gap
            // between batches, not to the whole decode.
            stall.start();
        }
    };
    QObject::connect(&decoder, &QAudioDecoder::bufferReady, &loop, take);
    QObject::connect(&decoder, &QAudioDecoder::finished, &loop, [&] {
        // Reads any buffers still queued before the loop ends.
        take();
        loop.quit();
    });
    QObject::connect(&decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), &loop,
                     [&](QAudioDecoder::Error) {
                         // An earlier error, such as "stopped", is kept rather than replaced by
                         // the decoder's text.
                         if (!error) {
                             const std::string text = decoder.errorString().toStdString();
                             error = text.empty() ? std::string("the decoder failed") : text;
                         }
                         loop.quit();
                     });
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        error = "the decoder stopped answering";
        decoder.stop();
        loop.quit();
    });

    decoder.start();
    // Started before exec, so a decoder that never emits anything still ends after stall_limit.
    stall.start();
    loop.exec();
    if (error) {
        return {util::fail(*error), delivered};
    }
    return {{}, delivered};
}

} // namespace

util::Result<void> decode(const fs::path& file, const std::function<bool(const Block&)>& on_block) {
    Attempt first = run(file, std::nullopt, on_block);
    if (first.delivered > 0) {
        return std::move(first.result);
    }
    // Some containers (M4A) decode only once an output format is asked for. Nothing reached the
    // caller yet, so a second attempt cannot hand out a sample twice.
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Int16);
    format.setChannelCount(2);
    format.setSampleRate(44'100);
    Attempt second = run(file, format, on_block);
    if (second.delivered > 0) {
        return std::move(second.result);
    }
    // Neither attempt delivered a block. The first attempt's error wins. A clean first attempt
    // means an empty file even if the second attempt failed.
    if (!first.result) {
        return std::move(first.result);
    }
    // The first attempt read the file cleanly and found nothing in it.
    return {};
}

} // namespace audio::decoder
