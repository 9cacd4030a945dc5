#include "Menus.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>

#include <vector>

#include "ApplicationImpl.h"
#include "ControlImpl.h"

class TPopupMenu::TImpl {
 public:
  explicit TImpl(TForm& owner) : form(owner.Impl().Widget()) {
    // Every control of the form leaves the menu to it, which shows its actions.
    form->setContextMenuPolicy(Qt::ActionsContextMenu);
  }
  ~TImpl() {
    for (QAction* action : actions) {
      delete action;
    }
  }
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

  QPointer<QWidget> form;
  std::vector<QPointer<QAction>> actions;
};

TPopupMenu::TPopupMenu(TForm& owner) : impl_(std::make_unique<TImpl>(owner)) {}

TPopupMenu::~TPopupMenu() = default;

void TPopupMenu::Add(const std::string& caption, TShortCut shortCut, TNotifyEvent onClick) {
  auto* action = new QAction(QtText(caption), impl_->form);
  if (shortCut.Key) {
    const QKeyCombination key(shortCut.Ctrl ? Qt::ControlModifier : Qt::NoModifier,
                              static_cast<Qt::Key>(static_cast<unsigned char>(shortCut.Key)));
    action->setShortcut(QKeySequence(key));
    action->setShortcutContext(Qt::WindowShortcut);
  }
  QObject::connect(action, &QAction::triggered, action, [this, onClick = std::move(onClick)] {
    // As a click on a button: never inside another handler (the save processes messages) or
    // while a dialog or box waits.
    if (ApplicationState().handlersRunning > 0 || QApplication::activeModalWidget()) {
      return;
    }
    RunHandler(onClick, this);
  });
  impl_->form->addAction(action);
  impl_->actions.push_back(action);
}
