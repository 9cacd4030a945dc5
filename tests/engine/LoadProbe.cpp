#include <cstdio>
#include <memory>

#include "BreedLoader.h"
#include "InOutError.h"

// Loads the file named by its argument into a store that held a complete earlier load, and says
// what became of the store: "code partial length", code 0 when the load succeeded.
int main(int argc, char** argv) {
  if (argc != 2) {
    return 64;
  }
  const auto state = std::make_unique<TConverterState>();
  state->Store1.Length = 7;
  int code = 0;
  try {
    LoadBreedFile(argv[1], state->Store1, nullptr);
  } catch (const EInOutError& error) {
    code = error.ErrorCode;
  }
  std::printf("%d %d %d\n", code, state->Store1.Partial ? 1 : 0, state->Store1.Length);
  return 0;
}
