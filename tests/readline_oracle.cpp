// The oracle of the keys-as-readline tests: readline as the plainest program uses it, linked
// with the readline the program is built with. Each line read, with a numbered prompt, is
// appended to the file named by the argument; it ends at the end of input.
#include <cstdio> // readline.h needs FILE

#include <readline/readline.h>

#include <clocale>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    std::setlocale(LC_ALL, "");
    for (int n = 0;; ++n) {
        const std::string prompt = std::to_string(n) + "> ";
        char* const line = readline(prompt.c_str());
        if (line == nullptr) {
            return 0;
        }
        if (FILE* const out = std::fopen(argv[1], "a"); out != nullptr) {
            std::fprintf(out, "%s\n", line);
            std::fclose(out);
        }
        std::free(line);
    }
}
