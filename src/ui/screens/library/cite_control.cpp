/*
 * Builds the citation input from a library row, copies formatted references off the UI thread,
 * keeps the style popup's open, close, hover and list state, and paints and hit-tests each row's
 * Cite group. CiteControl owns one CiteCopier and one CiteMenu: a click on "Cite" goes to
 * copy_default, a click on the chevron goes through CiteMenu::chevron_click, and both kinds of
 * copy end in CiteCopier::copy, whose ticket lets only the newest request write the clipboard.
 * Timed looks (the copied mark and the copied hint) compare util::clock::mono_now against a stored
 * time, and delayed callbacks notify again so the look expires without pointer movement. Painting
 * keeps the outline path and the shaped label in mutable members so that repeated row paints reuse
 * them.
 */
#include "ui/screens/library/cite_control.h"

#include "diagnostics/tasks.h"
#include "state/styles/styles.h"
#include "ui/components/delete_confirm_dialog.h"
#include "ui/components/ellipsize.h"
#include "ui/components/labels.h"
#include "ui/components/reopen_guard.h"
#include "ui/screens/library/row_paint.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace screens::library {

namespace ct = theme::cite;
namespace lw = theme::list_widgets;
using components::text_of;

namespace {

// The icon centred in `box` as the Cite group places it.
void draw_cite_icon(QPainter& painter, const QRect& box, const char* path, const char* colour) {
    // The pixmap is rendered at the device's pixel ratio so it stays sharp on high-DPI screens; a
    // painter with no device falls back to 1.0.
    const qreal dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // Centres the icon and then shifts it one pixel right and down. For example, a 16 px icon in a
    // box centred at x 50 starts at 50 - 8 + 1 = 43.
    const QRect at(box.center().x() - ct::icon_px / 2 + 1, box.center().y() - ct::icon_px / 2 + 1,
                   ct::icon_px, ct::icon_px);
    painter.drawPixmap(at, icon_of(path, colour, ct::icon_px, dpr));
}

// Field-by-field conversion into std::chrono calendar types.
citation::Date to_date(const domain::Date& date) {
    return citation::Date(std::chrono::year(date.year), std::chrono::month(date.month),
                          std::chrono::day(date.day));
}

// Only the haystack is lowered here, so the caller must pass a needle that is already lower-case.
bool lower_contains(const QString& haystack, const QString& needle) {
    return haystack.toLower().contains(needle);
}

} // namespace

// Each author is copied into an owning std::string. A row with no published date gives a source
// without a date.
citation::CitationSource citation_source(const domain::PaperSummary& row) {
    std::vector<std::string> authors;
    authors.reserve(row.authors.size());
    for (const auto& author : row.authors) {
        authors.emplace_back(author);
    }
    std::optional<citation::Date> date;
    if (row.published) {
        date = to_date(*row.published);
    }
    return citation::CitationSource::from(std::string(row.title), std::move(authors),
                                          std::string(row.kind), date, row.metadata.to_map());
}

// Copier -------------------------------------------------------------------------------------

CiteCopier::CiteCopier(QObject* parent) : QObject(parent) {}

void CiteCopier::copy(citation::CitationSource source, Style style, std::function<void()> done) {
    // Every call takes a fresh ticket, so latest_ always names the newest request. pending_ counts
    // the formats in flight for busy().
    const uint64_t ticket = ++latest_;
    ++pending_;
    emit busy_changed();
    diagnostics::spawn(
        "task.cite_menu.2", this,
        [source = std::move(source), style = std::move(style)]() -> std::optional<std::string> {
            // An explicit style id wins. Otherwise the folder's default is read when the work
            // runs. With neither, nothing is formatted and the result is empty.
            std::optional<std::string> id = style.id;
            if (!id && style.folder_id) {
                id = state::styles::folder_default_style(*style.folder_id);
            }
            if (!id) {
                return std::nullopt;
            }
            return citation::render_reference(source, *id);
        },
        [ticket, done = std::move(done)](CiteCopier* self, std::optional<std::string> text) {
            // The count drops for every result, including ones discarded below, so busy() returns
            // to false once all copies have come back.
            --self->pending_;
            emit self->busy_changed();
            // For example, copies 1 and 2 start and copy 1 finishes last: its ticket 1 differs
            // from latest_ 2, so it neither writes the clipboard nor calls done.
            if (!text || ticket != self->latest_) {
                return;
            }
            QGuiApplication::clipboard()->setText(QString::fromStdString(*text));
            if (done) {
                done();
            }
        });
}

// Menu ---------------------------------------------------------------------------------------

CiteMenu::CiteMenu(const QWidget* font_source, CiteCopier* copier,
                   std::function<void(const std::string&)> on_folder_settings, QObject* parent)
    : QObject(parent), font_source_(font_source), copier_(copier),
      on_folder_settings_(std::move(on_folder_settings)) {
    // Until the first opening, the default-style row reads "No default style".
    pinned_label_ = pinned_label_for(std::nullopt);
}

bool CiteMenu::is_copied(const std::string& style_id) const {
    // copied_ is cleared on every opening, so a copy from an earlier opening never counts.
    return copied_ && copied_->first == style_id &&
           util::clock::mono_now() - copied_->second < copied_for;
}

std::vector<std::string_view> CiteMenu::missing() const {
    if (!source_) {
        return {};
    }
    return citation::missing_citation_fields(*source_);
}

CiteMenu::Outcome CiteMenu::chevron_click(std::size_t row, bool align_right,
                                          std::optional<std::string> folder_id,
                                          citation::CitationSource source) {
    // The close time is used up by the next chevron click whether or not it suppresses that click.
    // A press outside the popup that lands on the same row's chevron would otherwise reopen the
    // popup it has just closed.
    if (closed_at_) {
        const bool recent = components::reopen_guard::within_window(*closed_at_);
        closed_at_.reset();
        if (recent && closed_for_ == row) {
            return Outcome::Ignored;
        }
    }
    // This path sets closed_for_ but not closed_at_, so the next chevron click is never ignored.
    if (open_) {
        // Any chevron closes an open popup; the next click opens it where it was clicked.
        open_ = false;
        open_for_.reset();
        closed_for_ = row;
        hovered_.reset();
        notify();
        return Outcome::Blur;
    }
    open_ = true;
    open_for_ = row;
    align_right_ = align_right;
    // Uses the bounds from the last time the table painted this row. The anchor is empty if the
    // row was never recorded.
    if (const auto it = anchors_.find(row); it != anchors_.end()) {
        anchor_ = it->second;
    } else {
        anchor_.reset();
    }
    closed_for_.reset();
    folder_id_ = std::move(folder_id);
    source_ = std::move(source);
    pinned_.reset();
    // Pinned only when the folder's default id matches a downloaded style; otherwise pinned_ stays
    // empty and the label falls back to "No default style".
    if (folder_id_) {
        if (const auto id = state::styles::folder_default_style(*folder_id_)) {
            for (auto& style : state::styles::list_downloaded_styles()) {
                if (style.id == *id) {
                    pinned_ = std::move(style);
                    break;
                }
            }
        }
    }
    pinned_label_ = pinned_label_for(pinned_);
    copied_.reset();
    hovered_.reset();
    // The pinned style is left out of the list because it has its own row. query_ carries over
    // from the previous opening.
    entries_ = visible_style_entries(pinned_ ? std::optional(pinned_->id) : std::nullopt, query_);
    emit entries_changed();
    emit opened();
    notify();
    return Outcome::Focus;
}

CiteMenu::Outcome CiteMenu::close() {
    if (!open_) {
        return Outcome::Ignored;
    }
    // closed_at_ lets chevron_click recognise the click that follows this close.
    open_ = false;
    closed_for_ = open_for_;
    open_for_.reset();
    closed_at_ = util::clock::mono_now();
    hovered_.reset();
    notify();
    return Outcome::Blur;
}

void CiteMenu::copy_style(const domain::CitationStyle& style) {
    if (!source_) {
        return;
    }
    // The copy can finish after this menu is destroyed, and the QPointer turns the callback into a
    // no-op in that case.
    const QPointer<CiteMenu> self(this);
    // An explicit id with no folder, so the copier never looks up a folder default for a popup
    // copy.
    copier_->copy(*source_, {.id = style.id, .folder_id = std::nullopt}, [self, id = style.id] {
        if (!self) {
            return;
        }
        // Runs only when the copier wrote the clipboard, because done is called only then.
        self->copied_ = {id, util::clock::mono_now()};
        self->notify();
        // The hint turns back into "Copy" without the pointer moving.
        diagnostics::after("task.cite_menu.1", self, copied_repaint, [self] {
            if (self) {
                self->notify();
            }
        });
    });
}

void CiteMenu::copy_first() {
    if (!entries_.empty()) {
        copy_style(entries_.front().style);
    }
}

void CiteMenu::copy_pinned() {
    if (pinned_) {
        const domain::CitationStyle style = *pinned_;
        copy_style(style);
    }
}

void CiteMenu::set_query(const QString& query) {
    query_ = query;
    entries_ = visible_style_entries(pinned_ ? std::optional(pinned_->id) : std::nullopt, query_);
    emit entries_changed();
    notify();
}

void CiteMenu::record_anchor(std::size_t row, const QRectF& bounds) {
    // Notifies only when the open row's chevron moved, so the popup follows it. Every row's bounds
    // are still stored for later openings.
    if (open_for_ == row && anchor_ != bounds) {
        anchor_ = bounds;
        notify();
    }
    anchors_[row] = bounds;
}

void CiteMenu::hover_enter(const std::string& row) {
    if (hovered_ != row) {
        hovered_ = row;
        notify();
    }
}

void CiteMenu::hover_leave(const std::string& row) {
    if (hovered_ == row) {
        hovered_.reset();
        notify();
    }
}

void CiteMenu::open_folder_settings() {
    const std::optional<std::string> folder = folder_id_;
    const auto route = on_folder_settings_;
    static_cast<void>(close());
    // With no folder or no route, the popup still closes and nothing else happens.
    if (folder && route) {
        route(*folder);
    }
}

void CiteMenu::explain_missing(QWidget* window) {
    // The labels come from the current opening's source before the popup closes.
    const std::vector<std::string_view> labels = missing();
    static_cast<void>(close());
    QStringList paragraphs = {
        "This resource's citation is missing some metadata. Add it to cite completely:"};
    for (const std::string_view label : labels) {
        paragraphs << text_of(label);
    }
    // Without a window, the popup closes and no dialog is shown.
    if (window != nullptr) {
        components::delete_confirm_dialog::open_info_dialog(
            window, "Citation is missing information", paragraphs);
    }
}

std::vector<StyleEntry> CiteMenu::visible_style_entries(const std::optional<std::string>& pinned_id,
                                                        const QString& query) const {
    // Not trimmed: a space typed is a space searched for.
    const QString needle = query.toLower();
    std::vector<StyleEntry> entries;
    // The store is read again on every call, so newly downloaded styles show up on the next query
    // or opening.
    for (auto& style : state::styles::list_downloaded_styles()) {
        if (pinned_id && style.id == *pinned_id) {
            continue;
        }
        const QString name = text_of(style.name);
        // An empty query keeps every style. Otherwise the match is case-insensitive on both sides:
        // the query "APA" becomes "apa" and matches "APA 7th".
        if (!needle.isEmpty() && !lower_contains(name, needle)) {
            continue;
        }
        entries.push_back({.style = std::move(style),
                           .label = components::ellipsize(font_source_, name, ct::label_max_px,
                                                          ct::row_text_px)});
    }
    return entries;
}

QString CiteMenu::pinned_label_for(const std::optional<domain::CitationStyle>& pinned) const {
    // The name is shortened with the same font and width as the list's labels.
    const QString name = pinned ? text_of(pinned->name) : QString("No default style");
    return components::ellipsize(font_source_, name, ct::label_max_px, ct::row_text_px);
}

// Control ------------------------------------------------------------------------------------

CiteControl::CiteControl(QWidget* window_of,
                         std::function<void(const std::string&)> on_folder_settings,
                         QObject* parent)
    : QObject(parent), window_of_(window_of), copier_(new CiteCopier(this)),
      menu_(new CiteMenu(window_of, copier_, std::move(on_folder_settings), this)) {
    // The pending look ends whichever way the copies end.
    connect(copier_, &CiteCopier::busy_changed, this, [this] {
        // The pending look ends only when no copy is in flight. With two copies running, the first
        // to finish leaves busy() true and the look stays.
        if (!copier_->busy() && pending_) {
            pending_.reset();
            emit repaint_rows();
        }
    });
}

QSize CiteControl::group_size() {
    // A border round the two parts and one between them.
    return {1 + ct::label_width_px + 1 + 2 * ct::chevron_padding_px + ct::icon_px + 1,
            ct::button_height_px + 2};
}

QRect CiteControl::label_rect(const QRect& group) {
    // The label sits inside the 1-pixel border.
    return {group.left() + 1, group.top() + 1, ct::label_width_px, group.height() - 2};
}

QRect CiteControl::chevron_rect(const QRect& group) {
    // The rest of the group inside its border; the divider on its left is its own.
    return {group.left() + 1 + ct::label_width_px, group.top() + 1,
            group.width() - 2 - ct::label_width_px, group.height() - 2};
}

CitePart CiteControl::hit(const QRect& group, const QPoint& at) {
    // A point on the outer border hits neither part and gives None.
    if (label_rect(group).contains(at)) {
        return CitePart::Label;
    }
    if (chevron_rect(group).contains(at)) {
        return CitePart::Chevron;
    }
    return CitePart::None;
}

void CiteControl::paint(QPainter& painter, const QRect& group, const domain::PaperSummary& row,
                        CitePart hovered) const {
    // The outline about the origin, moved to the group: a group lies on whole pixels, and its
    // path is built once rather than on every paint of every row.
    if (!outline_ || outline_->size != group.size()) {
        // Built in group-local coordinates and inset by half a pixel, so the 1-pixel antialiased
        // stroke falls on whole pixels.
        QPainterPath path;
        path.addRoundedRect(
            QRectF(QRect(QPoint(0, 0), group.size())).adjusted(0.5, 0.5, -0.5, -0.5),
            lw::row_radius_px, lw::row_radius_px);
        outline_ = Outline{group.size(), path};
    }
    const QPainterPath& outline = outline_->path;
    const QPointF to = group.topLeft();
    const QRect label = label_rect(group);
    const QRect chevron = chevron_rect(group);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered != CitePart::None) {
        // Only the group under the pointer is clipped to its outline.
        painter.translate(to);
        painter.setClipPath(outline);
        painter.translate(-to);
        static const QColor hover(lw::hover);
        // The chevron's hover starts one column right so it does not cover the divider.
        painter.fillRect(hovered == CitePart::Label ? label : chevron.adjusted(1, 0, 0, 0), hover);
        painter.setClipping(false);
    }
    // The divider is drawn without antialiasing so the 1-pixel line stays crisp.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(pen_of(lw::border));
    painter.drawLine(chevron.left(), group.top() + 1, chevron.left(), group.bottom() - 1);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.translate(to);
    painter.drawPath(outline);
    painter.translate(-to);
    painter.setRenderHint(QPainter::Antialiasing, false);

    // While the mark names this row, the copy icon replaces the "Cite" text.
    if (shows_copied(row.id)) {
        draw_cite_icon(painter, label, "icons/copy.svg", ct::copied_icon);
    } else {
        const QFont& base = painter.font();
        // The label is shaped again only when the table font or the label width changes.
        if (!label_ || label_->base != base || label_->width != label.width()) {
            QFont font = base;
            font.setPixelSize(ct::label_px);
            font.setWeight(static_cast<QFont::Weight>(ct::label_weight));
            ShapedLine text(QStringLiteral("Cite"), font, painter.device());
            const bool fits = text.fits(label, Qt::AlignHCenter);
            label_ = Label{base, label.width(), std::move(text), fits};
        }
        // Only the row whose reference is being formatted gets the pending colour.
        painter.setPen(pen_of(pending_ && *pending_ == row.id ? ct::pending_text : ct::label_text));
        // A clip is set only when the shaped text overflows the label.
        if (!label_->fits) {
            painter.setClipRect(label);
        }
        label_->text.draw(painter, label, Qt::AlignHCenter);
        if (!label_->fits) {
            painter.setClipping(false);
        }
    }
    draw_cite_icon(painter, chevron.adjusted(1, 0, 0, 0), "icons/chevron-down.svg", lw::faint);
}

bool CiteControl::shows_copied(std::string_view resource_id) const {
    return mark_ && mark_->first == resource_id &&
           util::clock::mono_now() - mark_->second < copied_for;
}

void CiteControl::click(CitePart part, std::size_t index, const domain::PaperSummary& row,
                        bool compact, const QRectF& chevron_in_window) {
    switch (part) {
    case CitePart::None:
        return;
    case CitePart::Label:
        copy_default(row);
        return;
    case CitePart::Chevron: {
        // The anchor is recorded first so that an opening picks up this click's chevron bounds.
        menu_->record_anchor(index, chevron_in_window);
        // Copied into an owning string, because the menu keeps the folder id after this call.
        const auto folder = row.folder_id ? std::optional<std::string>(*row.folder_id)
                                          : std::optional<std::string>();
        const CiteMenu::Outcome outcome =
            menu_->chevron_click(index, compact, folder, citation_source(row));
        // Opening focuses the search field (the popup does it once it shows); closing leaves
        // the keyboard focus nowhere.
        if (outcome == CiteMenu::Outcome::Blur && window_of_) {
            // Clears whatever widget holds focus in the window, not only the popup's field.
            if (QWidget* focused = window_of_->window()->focusWidget()) {
                focused->clearFocus();
            }
        }
        return;
    }
    }
}

void CiteControl::copy_default(const domain::PaperSummary& row) {
    // A row seen through no folder has no default style to cite in.
    if (!row.folder_id) {
        return;
    }
    const std::string id(row.id);
    // Set before the copy starts. The busy_changed connection clears it once no copy is running.
    pending_ = id;
    emit repaint_rows();
    const QPointer<CiteControl> self(this);
    copier_->copy(citation_source(row),
                  {.id = std::nullopt, .folder_id = std::string(*row.folder_id)}, [self, id] {
                      if (!self) {
                          return;
                      }
                      // Each successful copy gets a new mark number. For example, copies land at 0
                      // s and 2 s: the first timer fires at 3.05 s, sees marks_ 2 instead of 1,
                      // and leaves the mark until 5.05 s.
                      const uint64_t mark = ++self->marks_;
                      self->mark_ = {id, util::clock::mono_now()};
                      emit self->repaint_rows();
                      // Each copy clears its own mark: a later copy keeps its full 3 s.
                      diagnostics::after("task.library.1", self, self->clear_delay_, [self, mark] {
                          if (self && self->marks_ == mark) {
                              self->mark_.reset();
                              emit self->repaint_rows();
                          }
                      });
                  });
}

} // namespace screens::library
