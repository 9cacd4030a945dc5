#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

#include "Controls.h"

// The Qt side of a control: its widget, its place in the tree of controls and in the tab order.
class TControl::TImpl {
 public:
  // Takes ownership of widget; parent is null for a form.
  TImpl(QWidget* widget, TImpl* parent);
  virtual ~TImpl();
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

  QWidget* Widget() const { return widget_; }

  virtual void SetCaption(const QString& caption) = 0;
  virtual QString Caption() const = 0;
  virtual void SetBounds(int left, int top, int width, int height);

  bool TakesTabOrder() const { return takesTabOrder_; }
  void SetTabOrder(int tabOrder);
  int TabOrder() const { return tabOrder_; }
  // Links the keyboard focus through the whole window, each level in its tab order, and gives
  // the widgets of that chain.
  std::vector<QWidget*> RebuildTabChain();

 protected:
  void SetTakesTabOrder() { takesTabOrder_ = true; }

 private:
  void AppendFocusChain(std::vector<QWidget*>& chain) const;
  TImpl* Root();

  QPointer<QWidget> widget_;
  TImpl* parent_;
  std::vector<TImpl*> children_;
  bool takesTabOrder_ = false;
  int tabOrder_ = 0;
};

QString QtText(const std::string& text);
std::string Utf8(const QString& text);
