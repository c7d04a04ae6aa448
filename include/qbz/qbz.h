/* libqbz's C interface: open a QBZ archive (split or encrypted ones too),
   list its entries, extract them to a callback or a folder, and test it.

     qbz_archive *archive;
     int status = qbz_open("backup.qbz", NULL, &archive);    // NULL: no password
     if (status < 0) { fprintf(stderr, "%s\n", qbz_strerror(status)); return 1; }
     for (size_t i = 0; i < qbz_entry_count(archive); ++i) {
         qbz_entry entry;
         qbz_entry_get(archive, i, &entry);
         printf("%s %llu\n", entry.name, (unsigned long long)entry.size);
     }
     status = qbz_extract_to(archive, "restored");
     qbz_close(archive);

   Every call returns 0 or a negative status. An archive is used by one
   thread at a time; several archives may be used at once. */
#ifndef QBZ_QBZ_H
#define QBZ_QBZ_H

#include <stddef.h>
#include <stdint.h>

#ifndef QBZ_API
#define QBZ_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The statuses, each failure its own. */
#define QBZ_OK 0
#define QBZ_E_NOT_FOUND (-1)    /* the archive (or a volume of it) does not exist or cannot be read */
#define QBZ_E_NOT_ARCHIVE (-2)  /* not a QBZ archive */
#define QBZ_E_VERSION (-3)      /* a QBZ archive of another format version */
#define QBZ_E_DAMAGED (-4)      /* the archive's data are damaged or end early */
#define QBZ_E_PASSWORD (-5)     /* the password is wrong or missing */
#define QBZ_E_WRITE (-6)        /* an output file could not be written, created or replaced */
#define QBZ_E_NO_MEMORY (-7)    /* out of memory */
#define QBZ_E_STOPPED (-8)      /* the write callback stopped the extraction */
#define QBZ_E_REFUSED (-9)      /* entries were not extracted for their names (qbz_extract_to) */
#define QBZ_E_UNSUPPORTED (-10) /* data this library cannot decode */
#define QBZ_E_INVALID (-11)     /* a NULL argument or an index beyond the entries */
#define QBZ_E_FAILED (-12)      /* any other failure */

/* An entry's mtime when the archive does not hold a valid date for it. */
#define QBZ_NO_TIME INT64_MIN

typedef struct qbz_archive qbz_archive;

typedef struct qbz_entry {
    const char *name;    /* UTF-8, '/' between folders, as stored; valid until qbz_close */
    uint64_t size;
    int64_t mtime;       /* seconds since 1970 (UTC): the stored local time, as unqbz sets it */
    unsigned attributes; /* 1 read-only, 2 hidden, 4 system */
} qbz_entry;

/* Receives the bytes of entry index, in order, in pieces of any length; an
   entry of size 0 gets one call with length 0. Non-zero stops the
   extraction (QBZ_E_STOPPED). */
typedef int (*qbz_write_fn)(void *user, size_t index, const void *data, size_t length);

/* Opens the archive at path (a split archive by its first file, its volumes
   beside it) and reads its directory. password: NULL when there is none.
   On success *archive is the open archive, else NULL. */
QBZ_API int qbz_open(const char *path, const char *password, qbz_archive **archive);

/* A short text for a status (never NULL). */
QBZ_API const char *qbz_strerror(int status);

/* The number of entries; 0 for NULL. */
QBZ_API size_t qbz_entry_count(const qbz_archive *archive);

/* Fills *entry with entry index (0 .. count - 1). */
QBZ_API int qbz_entry_get(const qbz_archive *archive, size_t index, qbz_entry *entry);

/* Every entry, in directory order, to write (user is handed on to it). */
QBZ_API int qbz_extract(qbz_archive *archive, qbz_write_fn write, void *user);

/* Every entry as a file below directory (NULL or "": the current folder; a
   missing one is made), with its stored time and read-only bit, as unqbz x
   writes them: a name that would leave the folder, goes through a linked
   folder, is too long or clashes with an earlier one is refused
   (QBZ_E_REFUSED once the others are written); an existing file is replaced
   only once its new contents are complete. */
QBZ_API int qbz_extract_to(qbz_archive *archive, const char *directory);

/* Decodes everything and checks every digest, as unqbz v does. */
QBZ_API int qbz_test(qbz_archive *archive);

/* The texts of the messages that explained the last call on the archive
   that failed ("" after one that succeeded); valid until the next call. */
QBZ_API const char *qbz_last_error(const qbz_archive *archive);

/* Closes the archive and overwrites its password; NULL does nothing. */
QBZ_API void qbz_close(qbz_archive *archive);

/* The library's version, such as "0.970". */
QBZ_API const char *qbz_version(void);

#ifdef __cplusplus
}
#endif

#endif /* QBZ_QBZ_H */
