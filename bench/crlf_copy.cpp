// The floor for a converter that must look at every line: copies a file writing every LF as CR LF,
// with 1 MiB reads and writes and memchr for the line ends, and nothing else. compare.sh times it
// beside kestrune, since cat copies inside the kernel where the file system allows it.
//   crlf_copy IN OUT
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int in = open(argv[1], O_RDONLY);
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) return 1;
    constexpr std::size_t block = 1 << 20;
    std::vector<char> input(block), output(2 * block + 2);
    std::size_t used = 0;
    for (ssize_t got; (got = read(in, input.data(), block)) > 0;) {
        const char* p = input.data();
        const char* end = p + got;
        while (p < end) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char* stop = lf ? lf : end;
            std::memcpy(output.data() + used, p, static_cast<std::size_t>(stop - p));
            used += static_cast<std::size_t>(stop - p);
            if (!lf) break;
            output[used++] = '\r';
            output[used++] = '\n';
            p = lf + 1;
        }
        if (used >= block) {
            if (write(out, output.data(), used) != static_cast<ssize_t>(used)) return 1;
            used = 0;
        }
    }
    if (write(out, output.data(), used) != static_cast<ssize_t>(used)) return 1;
    return close(out) == 0 ? 0 : 1;
}
