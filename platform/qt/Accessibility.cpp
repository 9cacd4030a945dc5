#include "Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>

namespace {

const char* const frameProperty = "quillbrandFrame";
const char* const statusLineProperty = "quillbrandStatusLine";

// A status line: a status bar named by its text, which it also gives as text, read-only.
class TStatusLineAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit TStatusLineAccessible(QLabel* label)
      : QAccessibleWidget(label, QAccessible::StatusBar) {}

  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? Label()->text() : QAccessibleWidget::text(t);
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface*>(this)
                                              : QAccessibleWidget::interface_cast(type);
  }

  void selection(int, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
  }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QString text(int startOffset, int endOffset) const override {
    return Label()->text().mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return static_cast<int>(Label()->text().size()); }
  QRect characterRect(int offset) const override {
    const QString shown = Label()->text();
    if (offset < 0 || offset >= shown.size()) {
      return {};
    }
    const QFontMetrics metrics(Label()->font());
    const QPoint corner(
        Label()->contentsRect().left() + metrics.horizontalAdvance(shown.left(offset)),
        Label()->contentsRect().top());
    return {Label()->mapToGlobal(corner),
            QSize(metrics.horizontalAdvance(shown.at(offset)), metrics.height())};
  }
  int offsetAtPoint(const QPoint& point) const override {
    for (int offset = 0; offset < characterCount(); ++offset) {
      if (characterRect(offset).contains(point)) {
        return offset;
      }
    }
    return -1;
  }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* startOffset, int* endOffset) const override {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
  }

 private:
  QLabel* Label() const { return static_cast<QLabel*>(widget()); }
};

QAccessibleInterface* AccessibleFor(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) {
    return nullptr;
  }
  if (widget->property(frameProperty).toBool()) {
    return new QAccessibleWidget(widget, QAccessible::Window);
  }
  if (auto* label = qobject_cast<QLabel*>(widget); label && ShownAsStatusLine(*label)) {
    return new TStatusLineAccessible(label);
  }
  return nullptr;
}

// Marks widget for the factory, and drops what Qt made of it before, so that it is made anew.
void Mark(QWidget& widget, const char* property, bool on) {
  static const bool installed = (QAccessible::installFactory(AccessibleFor), true);
  (void)installed;
  widget.setProperty(property, on);
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&widget)) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}

}  // namespace

void ShowAsFrame(QWidget& window) {
  Mark(window, frameProperty, true);
}

void ShowAsStatusLine(QLabel& label, bool statusLine) {
  Mark(label, statusLineProperty, statusLine);
}

bool ShownAsStatusLine(const QLabel& label) {
  return label.property(statusLineProperty).toBool();
}

void AnnounceNewText(QLabel& label, const QString& oldText) {
  // Qt itself tells only of a new name, which screen readers do not read out.
  if (QAccessible::isActive()) {
    QAccessibleTextUpdateEvent event(&label, 0, oldText, label.text());
    QAccessible::updateAccessibility(&event);
  }
}
