#include "Controls.h"

#include <QEvent>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

#include "Accessibility.h"
#include "ApplicationImpl.h"
#include "ControlImpl.h"
#include "DropTarget.h"
#include "QtInternals.h"

QString QtText(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Utf8(const QString& text) {
  return text.toStdString();
}

QWidget* QtWidget(const TControl& control) {
  return control.Impl().Widget();
}

TControl::TImpl::TImpl(QWidget* widget, TImpl* parent) : widget_(widget), parent_(parent) {
  if (parent_) {
    parent_->children_.push_back(this);
    // A child made after its window was shown would stay hidden.
    widget_->show();
  }
}

TControl::TImpl::~TImpl() {
  for (TImpl* child : children_) {
    child->parent_ = nullptr;
  }
  if (parent_) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  delete widget_.data();  // null when Qt has already deleted it with its parent
}

void TControl::TImpl::SetBounds(int left, int top, int width, int height) {
  widget_->setGeometry(left, top, width, height);
}

void TControl::TImpl::SetTabOrder(int tabOrder) {
  tabOrder_ = tabOrder;
  RebuildTabChain();
}

std::vector<QWidget*> TControl::TImpl::RebuildTabChain() {
  std::vector<QWidget*> chain;
  Root()->AppendFocusChain(chain);
  for (std::size_t i = 1; i < chain.size(); ++i) {
    QWidget::setTabOrder(chain[i - 1], chain[i]);
  }
  return chain;
}

void TControl::TImpl::AppendFocusChain(std::vector<QWidget*>& chain) const {
  std::vector<TImpl*> ordered = children_;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const TImpl* a, const TImpl* b) { return a->tabOrder_ < b->tabOrder_; });
  for (const TImpl* child : ordered) {
    if (child->widget_ && child->takesTabOrder_ && (child->widget_->focusPolicy() & Qt::TabFocus)) {
      chain.push_back(child->widget_);
    }
    child->AppendFocusChain(chain);
  }
}

TControl::TImpl* TControl::TImpl::Root() {
  TImpl* root = this;
  while (root->parent_) {
    root = root->parent_;
  }
  return root;
}

TControl::TControl(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}

TControl::~TControl() = default;

void TControl::SetBounds(int left, int top, int width, int height) {
  impl_->SetBounds(left, top, width, height);
}

int TControl::Left() const {
  return impl_->Widget()->x();
}

int TControl::Top() const {
  return impl_->Widget()->y();
}

int TControl::Width() const {
  return impl_->Widget()->width();
}

int TControl::Height() const {
  return impl_->Widget()->height();
}

void TControl::SetCaption(const std::string& caption) {
  impl_->SetCaption(QtText(caption));
}

std::string TControl::Caption() const {
  return Utf8(impl_->Caption());
}

void TControl::SetEnabled(bool enabled) {
  QWidget* widget = impl_->Widget();
  // Qt moves the focus of a control being disabled on to the next one, or else nowhere.
  widget->setEnabled(enabled);
  // A shown window whose focus went nowhere gives it to the first control enabled again; an
  // inactive window gives it back with its activation.
  QWidget* window = widget->window();
  if (enabled && window->isVisible() && !window->focusWidget() && widget->isEnabled() &&
      widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus)) {
    widget->setFocus(Qt::OtherFocusReason);
  }
}

bool TControl::Enabled() const {
  // The control's own setting, whatever its parent's.
  return !impl_->Widget()->testAttribute(Qt::WA_ForceDisabled);
}

void TControl::SetFont(const TFont& font) {
  QFont qtFont;
  QStringList families{QtText(font.Name)};
  if (!font.Fallback.empty()) {
    families << QtText(font.Fallback);
  }
  qtFont.setFamilies(families);
  qtFont.setPixelSize(font.Height);
  impl_->Widget()->setFont(qtFont);
}

void TWinControl::SetTabOrder(int tabOrder) {
  Impl().SetTabOrder(tabOrder);
}

int TWinControl::TabOrder() const {
  return Impl().TabOrder();
}

void TWinControl::SetFocus() {
  QWidget* widget = Impl().Widget();
  if (widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)) {
    widget->setFocus(Qt::OtherFocusReason);
  }
}

namespace {

class TButtonImpl : public TControl::TImpl {
 public:
  TButtonImpl(TWinControl& parent, TButton& owner)
      : TImpl(new QPushButton(parent.Impl().Widget()), &parent.Impl()) {
    SetTakesTabOrder();
    // Enter presses the button that has the focus, as on Windows.
    Button()->setAutoDefault(true);
    QObject::connect(Button(), &QPushButton::clicked, Button(),
                     [&owner] { RunHandler(owner.OnClick, &owner); });
    AcceptFileDrops(*Button(), owner);
  }
  void SetCaption(const QString& caption) override { Button()->setText(caption); }
  QString Caption() const override { return Button()->text(); }

 private:
  QPushButton* Button() const { return static_cast<QPushButton*>(Widget()); }
};

// The frame runs through the middle of the title, as on Windows, where controls placed from
// 16 pixels down sit inside it; Qt's own styles draw the frame below the title.
class TGroupBoxWidget : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    // Qt's styles place their group box frame below the title themselves, so it is drawn here.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, metrics.height() / 2 + 0.5, -0.5, -0.5), 2,
                            2);
    if (!title().isEmpty()) {
      const QRect titleRect(6, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
      painter.fillRect(titleRect, palette().window());
      style()->drawItemText(&painter, titleRect, Qt::AlignCenter, palette(), isEnabled(), title(),
                            QPalette::WindowText);
    }
  }
};

class TGroupBoxImpl : public TControl::TImpl {
 public:
  explicit TGroupBoxImpl(TWinControl& parent)
      : TImpl(new TGroupBoxWidget(parent.Impl().Widget()), &parent.Impl()) {
    SetTakesTabOrder();
  }
  void SetCaption(const QString& caption) override { Box()->setTitle(caption); }
  QString Caption() const override { return Box()->title(); }

 private:
  QGroupBox* Box() const { return static_cast<QGroupBox*>(Widget()); }
};

class TLabelWidget : public QLabel {
 public:
  explicit TLabelWidget(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  void SetAutoSize(bool autoSize) {
    autoSize_ = autoSize;
    FitText();
  }
  bool AutoSize() const { return autoSize_; }
  void FitText() {
    if (autoSize_) {
      resize(sizeHint());
    }
  }

 protected:
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
      FitText();
    }
  }

 private:
  bool autoSize_ = false;
};

class TLabelImpl : public TControl::TImpl {
 public:
  explicit TLabelImpl(TWinControl& parent)
      : TImpl(new TLabelWidget(parent.Impl().Widget()), &parent.Impl()) {}
  void SetCaption(const QString& caption) override {
    const QString old = Label()->text();
    if (caption != old) {
      Label()->setText(caption);
      Label()->FitText();
      if (ShownAsStatusLine(*Label())) {
        AnnounceWhenShown(old);
      }
    }
  }
  QString Caption() const override { return Label()->text(); }
  TLabelWidget* Label() const { return static_cast<TLabelWidget*>(Widget()); }

 private:
  // A screen reader hears the text that the line shows once the loop runs again, as the screen
  // does: a handler that sets several texts in a row (a save sets four within milliseconds) has
  // only the last of them read out, once.
  void AnnounceWhenShown(const QString& old) {
    if (announcePending_) {
      return;
    }
    announcePending_ = true;
    announced_ = old;
    QMetaObject::invokeMethod(
        Label(),
        [this] {
          announcePending_ = false;
          if (Label()->text() != announced_) {
            AnnounceNewText(*Label(), announced_);
          }
        },
        Qt::QueuedConnection);
  }

  bool announcePending_ = false;
  QString announced_;  // what the line showed when it was last read out
};

}  // namespace

TButton::TButton(TWinControl& parent) : TWinControl(std::make_unique<TButtonImpl>(parent, *this)) {}

TGroupBox::TGroupBox(TWinControl& parent) : TWinControl(std::make_unique<TGroupBoxImpl>(parent)) {}

TLabel::TLabel(TWinControl& parent) : TControl(std::make_unique<TLabelImpl>(parent)) {}

void TLabel::SetAutoSize(bool autoSize) {
  static_cast<TLabelImpl&>(Impl()).Label()->SetAutoSize(autoSize);
}

bool TLabel::AutoSize() const {
  return static_cast<TLabelImpl&>(Impl()).Label()->AutoSize();
}

void TLabel::SetStatusLine(bool statusLine) {
  ShowAsStatusLine(*static_cast<TLabelImpl&>(Impl()).Label(), statusLine);
}
