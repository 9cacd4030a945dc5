#pragma once

#include <windows.h>

#include <unknwn.h>

// A COM object that offers one interface besides IUnknown. It is made holding one reference and
// deletes itself when the last one is released.
template <class TInterface>
class TComObject : public TInterface {
 public:
  explicit TComObject(REFIID id) : id_(id) {}
  virtual ~TComObject() = default;
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (!object) {
      return E_POINTER;
    }
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, id_)) {
      *object = static_cast<TInterface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&references_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) {
      delete this;
    }
    return static_cast<ULONG>(left);
  }

 private:
  const IID id_;
  LONG references_ = 1;
};
