#include "citation/processor.h"

#include "citation/citation.h"

#include <QFile>
#include <QJSEngine>
#include <QObject>
#include <QRegularExpression>
#include <QString>

#include <mutex>

// The resources live in a static library, whose registration code the linker would drop
// unless something calls it; Q_INIT_RESOURCE must be used outside any namespace.
static void register_citation_resources() {
    Q_INIT_RESOURCE(citation);
}

namespace citation {
namespace {

const QString resource_root = QStringLiteral(":/citation/");

// Serves citeproc the embedded locales. Lives on the processor's thread.
class LocaleHost : public QObject {
    Q_OBJECT
public:
    // The locale's XML; en-US for a locale that is not embedded, so that a style asking for
    // an unknown language still formats.
    Q_INVOKABLE QString locale(const QString& lang) const {
        // The language comes from the style's text: only a plain tag may name a resource.
        static const QRegularExpression tag(QStringLiteral("^[A-Za-z0-9-]{1,20}$"));
        for (const QString& name : {lang, QStringLiteral("en-US")}) {
            if (!tag.match(name).hasMatch()) {
                continue;
            }
            if (auto text = read_resource(("locales/locales-" + name + ".xml").toStdString())) {
                return QString::fromStdString(*text);
            }
        }
        return QString();
    }
};

} // namespace

std::optional<std::string> read_resource(std::string_view path) {
    static std::once_flag registered;
    std::call_once(registered, register_citation_resources);
    QFile file(resource_root + QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll().toStdString();
}

Processor& Processor::of_this_thread() {
    thread_local std::unique_ptr<Processor> processor(new Processor());
    return *processor;
}

Processor::Processor()
    : host_(std::make_unique<LocaleHost>()), engine_(std::make_unique<QJSEngine>()) {
    const auto citeproc = read_resource("citeproc.js");
    const auto bridge = read_resource("processor.js");
    if (!citeproc || !bridge) {
        return;
    }
    QJSValue global = engine_->globalObject();
    global.setProperty(QStringLiteral("host"), engine_->newQObject(host_.get()));
    QJSEngine::setObjectOwnership(host_.get(), QJSEngine::CppOwnership);
    // citeproc ships as a CommonJS module and reports through the console when it has one.
    engine_->evaluate(QStringLiteral("var module = { exports: {} };"));
    for (const auto& [source, name] :
         {std::pair{&*citeproc, "citeproc.js"}, std::pair{&*bridge, "processor.js"}}) {
        const QJSValue result =
            engine_->evaluate(QString::fromStdString(*source), QString::fromLatin1(name));
        if (result.isError() || engine_->hasError()) {
            engine_->catchError();
            return;
        }
    }
    const QJSValue bridge_object = global.property(QStringLiteral("tavrel"));
    parse_ = bridge_object.property(QStringLiteral("parse"));
    render_ = bridge_object.property(QStringLiteral("render"));
    ready_ = parse_.isCallable() && render_.isCallable();
}

Processor::~Processor() {
    // The values hold on to the engine's memory: let them go before the engine.
    cache_.clear();
    parse_ = QJSValue();
    render_ = QJSValue();
}

std::optional<QJSValue> Processor::parse(std::string_view xml) {
    if (!ready_ || !is_independent_style(xml)) {
        return std::nullopt;
    }
    ++parse_count_;
    QJSValue style =
        parse_.call({QJSValue(QString::fromUtf8(xml.data(), static_cast<qsizetype>(xml.size())))});
    if (engine_->hasError()) {
        engine_->catchError();
        return std::nullopt;
    }
    if (!style.isObject() || style.isError()) {
        return std::nullopt;
    }
    return style;
}

std::optional<std::string> Processor::render(const QJSValue& style, const std::string& item_json) {
    if (!ready_) {
        return std::nullopt;
    }
    const QJSValue text = render_.call({style, QJSValue(QString::fromStdString(item_json))});
    if (engine_->hasError()) {
        engine_->catchError();
        return std::nullopt;
    }
    if (!text.isString()) {
        return std::nullopt;
    }
    return text.toString().toStdString();
}

} // namespace citation

#include "processor.moc"
