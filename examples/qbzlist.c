/* qbzlist: lists, extracts and tests a QBZ archive with libqbz's C interface.

     qbzlist [-p PASSWORD] ARCHIVE             the entries: size, time, attributes, name
     qbzlist [-p PASSWORD] -x FOLDER ARCHIVE   every entry as a file below FOLDER
     qbzlist [-p PASSWORD] -c ARCHIVE          every entry's bytes, in order, to standard output
     qbzlist [-p PASSWORD] -t ARCHIVE          decode everything and check every digest

   A split archive is named by its first file. Exit status 0 on success, 1
   when libqbz reports a failure (with its negative status), 2 for a wrong
   command line. Build it against an installed libqbz with

     cc qbzlist.c $(pkg-config --cflags --libs qbz) -o qbzlist

   or with CMake's find_package(qbz): see CMakeLists.txt beside it. */
#include <qbz/qbz.h>

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

static int to_stdout(void *user, size_t index, const void *data, size_t length) {
    (void)user;
    (void)index;
    return fwrite(data, 1, length, stdout) == length ? 0 : 1;
}

static int usage(void) {
    fputs("usage: qbzlist [-p PASSWORD] [-x FOLDER | -c | -t] ARCHIVE\n", stderr);
    return 2;
}

static int list(const qbz_archive *archive) {
    size_t count = qbz_entry_count(archive);
    for (size_t i = 0; i < count; ++i) {
        qbz_entry entry;
        int status = qbz_entry_get(archive, i, &entry);
        if (status < 0) return status;
        printf("%12" PRIu64 " %20" PRId64 " %c%c%c %s\n", entry.size, entry.mtime, entry.attributes & 1 ? 'R' : '-',
               entry.attributes & 2 ? 'H' : '-', entry.attributes & 4 ? 'S' : '-', entry.name);
    }
    return QBZ_OK;
}

int main(int argc, char **argv) {
    const char *password = NULL;
    const char *folder = NULL;
    char action = 'l';
    int i = 1;
    for (; i < argc - 1; ++i) {
        if (strcmp(argv[i], "-p") == 0 && i + 2 < argc) {
            password = argv[++i];
        } else if (strcmp(argv[i], "-x") == 0 && i + 2 < argc) {
            action = 'x';
            folder = argv[++i];
        } else if (strcmp(argv[i], "-c") == 0 || strcmp(argv[i], "-t") == 0) {
            action = argv[i][1];
        } else {
            return usage();
        }
    }
    if (i != argc - 1) return usage();
    const char *path = argv[i];

    qbz_archive *archive = NULL;
    int status = qbz_open(path, password, &archive);
    if (status == QBZ_OK) {
        switch (action) {
        case 'x': status = qbz_extract_to(archive, folder); break;
        case 'c': status = qbz_extract(archive, to_stdout, NULL); break;
        case 't': status = qbz_test(archive); break;
        default: status = list(archive); break;
        }
    }
    if (status < 0) {
        const char *detail = qbz_last_error(archive);
        fprintf(stderr, "qbzlist: %s: %s (status %d)%s%s\n", path, qbz_strerror(status), status,
                detail[0] != '\0' ? ": " : "", detail);
    }
    qbz_close(archive);
    return status < 0 ? 1 : 0;
}
