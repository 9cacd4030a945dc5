#include "Application.h"
#include "Unit1.h"

int main() {
  Application->Initialize();
  Application->SetTitle("Ostrel's Quillbrand");
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}
