/* A caller of the flat chunk-file functions as other programs are: plain C,
 * none of the library's headers, the records declared here from their
 * byte layout (packed, fields in file order, texts and data as pointers).
 * Sources, channels, groups, properties, embedded data and files are written
 * through the Builder_ functions and read back through the Decoder_ functions,
 * and every field and every pointed-to text and byte must come back equal.
 * Exits 0 when all match; prints each mismatch. */

/* mkdtemp */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#pragma pack(push, 1)

/* Packed to 27 bytes of numbers plus four pointers, so 59 bytes where a pointer takes 8.
   Reordering or resizing a field shifts the ones after it and breaks the match with the layout
   pins below. dataLength is 16 bits wide, unlike in the property and embedded records, so it can
   state at most 32767 bytes. */
typedef struct {
    int32_t id;
    int32_t param1;
    char *name;
    int32_t param2;
    int16_t param3;
    int16_t param4;
    char *text1;
    char *text2;
    int16_t param5;
    int16_t dataLength;
    unsigned char *data;
    int16_t param6;
    int16_t param7;
    int16_t param8;
    unsigned char param9;
} SOURCE_INFO;

typedef struct {
    int32_t id;
    int32_t param1;
    char *name;
    int32_t param2;
    int16_t param3;
    int16_t param4;
    int32_t param5;
    int32_t param6;
    unsigned char elementSize;
    int32_t param7;
    int16_t dimX;
    int16_t dimY;
    int16_t param8;
    int32_t param9;
    int32_t param10;
    int16_t param11;
} CHANNEL_INFO;

/* One channel's place in a group, found through channelId, which is a channel's id and not an
   array index. Its fields add up to 8 bytes without padding. */
typedef struct {
    int32_t channelId;
    int16_t param1;
    int16_t param2;
} GROUP_ENTRY;

/* channels points to an array of channelCount entries, so the count has to be checked before an
   entry is read. */
typedef struct {
    int32_t id;
    int32_t param1;
    char *name;
    int32_t channelCount;
    GROUP_ENTRY *channels;
} GROUP_INFO;

/* Used in both directions when reading: name and data go in either as the caller's buffers or as
   NULL, and come back pointing to the text and bytes. readProperties exercises both ways. */
typedef struct {
    int32_t ownerId;
    int32_t param1;
    int32_t param2;
    char *name;
    int32_t dataLength;
    unsigned char *data;
} PROPERTY_INFO;

/* Follows the same convention as PROPERTY_INFO for its three pointers: buffers set by the caller,
   or NULL to receive allocated memory that the caller frees. */
typedef struct {
    char *name;
    char *text;
    int32_t dataLength;
    unsigned char *data;
} EMBEDDED_DATA;

/* The texts are not in numeric order: text2 comes first, text1 and text3 follow the numbers.
   Exchanging two of them would keep the size and pass the layout pin, so it takes the different
   texts written by main to show such a mix-up. */
typedef struct {
    char *text2;
    int64_t value1;
    int64_t value2;
    int64_t value3;
    int32_t value4;
    char *text1;
    char *text3;
    int32_t dataLength;
    unsigned char *data;
} EMBEDDED_FILE;

#pragma pack(pop)

/* The flat functions, as a caller declares them. */
void *Builder_openFileBuilder(char const *fileName, short a, short b, bool directoryFlag, char const *softwareName,
                              char const *softwareVersion, char const *userFullName, char const *place);
int Builder_closeFileBuilder(void *handle);
int Builder_writeSourceInfo(void *handle, SOURCE_INFO *info);
int Builder_writeChannelInfo(void *handle, CHANNEL_INFO *info);
int Builder_writeGroupInfo(void *handle, GROUP_INFO *info);
int Builder_writeSourceProperty(void *handle, int ownerId, int param1, int param2, char const *name, int dataLength,
                                void const *data);
int Builder_writeChannelProperty(void *handle, int ownerId, int param1, int param2, char const *name,
                                 int dataLength, void const *data);
int Builder_writeGroupProperty(void *handle, int ownerId, int param1, int param2, char const *name, int dataLength,
                               void const *data);
int Builder_writeEmbeddedData(void *handle, char const *name, char const *text, int dataLength, void const *data);
/* The arguments run text1, text2, text3, which differs from the field order of EMBEDDED_FILE, so a
   record cannot be passed on field by field in its own order. */
int Builder_writeEmbeddedFile(void *handle, char const *text1, char const *text2, char const *text3,
                              long long value1, long long value2, long long value3, int value4, int dataLength,
                              void const *data);
int Builder_writeCycle(void *handle, int groupId, int cycleNumber, long long timestamp, unsigned char *image);
/* The builder's getters take the same ids as the records written. The test compares what they
   return but does not free it. */
SOURCE_INFO *Builder_getSourceInfo(void *handle, int id);
CHANNEL_INFO *Builder_getChannelInfo(void *handle, int id);
GROUP_INFO *Builder_getGroupInfo(void *handle, int id);

void *Decoder_openFileDecoder(char const *fileName);
int Decoder_closeFileDecoder(void *handle);
int Decoder_getSourceCount(void *handle);
SOURCE_INFO *Decoder_getSourceInfo(void *handle, int id);
int Decoder_getChannelCount(void *handle);
CHANNEL_INFO *Decoder_getChannelInfo(void *handle, int id);
int Decoder_getGroupCount(void *handle);
GROUP_INFO *Decoder_getGroupInfo(void *handle, int id);
int Decoder_getSourcePropertyCount(void *handle);
/* The index counts from 0 within one kind of property, across all owners; the owner's id comes
   back in the record. */
int Decoder_getSourcePropertyInfo(void *handle, int index, PROPERTY_INFO *info);
int Decoder_getChannelPropertyCount(void *handle);
int Decoder_getChannelPropertyInfo(void *handle, int index, PROPERTY_INFO *info);
int Decoder_getGroupPropertyCount(void *handle);
int Decoder_getGroupPropertyInfo(void *handle, int index, PROPERTY_INFO *info);
int Decoder_getEmbeddedDataCount(void *handle);
int Decoder_getEmbeddedData(void *handle, int index, EMBEDDED_DATA *data);
int Decoder_getEmbeddedFileCount(void *handle);
int Decoder_getEmbeddedFile(void *handle, int index, EMBEDDED_FILE *file);
int Decoder_getCycleSize(void *handle, int groupId);
/* groupId is a group's id, while index counts cycles from 0. The cycle's own number is returned
   separately, so index 0 can give number 1. */
int Decoder_getFullyDecodedCycle(void *handle, int groupId, int index, int *number, long long *timestamp,
                                 void *image);

/* Shared by the check macros and helpers, which add to it and carry on, so one run reports all
   mismatches it reaches. main turns it into the exit status. */
static int failures = 0;

/* The do-while wrapper makes the macro a single statement, so it can stand before an else or under
   an if without braces. The condition is evaluated once, which matters because many checks contain
   the library call itself. */
#define CHECK(cond)                                                                                                \
    do {                                                                                                           \
        if (!(cond)) {                                                                                             \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);                                     \
            ++failures;                                                                                            \
        }                                                                                                          \
    } while (0)

/* Both sides are widened to long long before comparing, so fields of different widths and signs
   compare by value: an unsigned char of 0xF0 is 240 and not -16. Copying them first also means
   that each argument is evaluated once, even when it is printed. */
#define CHECK_EQ(a, b)                                                                                             \
    do {                                                                                                           \
        long long va_ = (long long)(a), vb_ = (long long)(b);                                                      \
        if (va_ != vb_) {                                                                                          \
            fprintf(stderr, "%s:%d: %s is %lld, expected %lld\n", __FILE__, __LINE__, #a, va_, vb_);               \
            ++failures;                                                                                            \
        }                                                                                                          \
    } while (0)

/* A null text is a mismatch even when an empty one is expected, so the library has to return ""
   for an empty text. want itself must not be null. */
static void checkText(char const *what, char const *got, char const *want)
{
    if (!got) {
        fprintf(stderr, "%s: null text, expected \"%s\"\n", what, want);
        ++failures;
    } else if (strcmp(got, want) != 0) {
        fprintf(stderr, "%s: \"%s\", expected \"%s\"\n", what, got, want);
        ++failures;
    }
}

/* The length comes from the expected side, so the received length needs its own check. With n of 0
   the pointers are not looked at, and a null got is accepted for empty data. */
static void checkBytes(char const *what, unsigned char const *got, unsigned char const *want, int n)
{
    if (n > 0 && (!got || memcmp(got, want, (size_t)n) != 0)) {
        fprintf(stderr, "%s: %d bytes differ\n", what, n);
        ++failures;
    }
}

/* Layout pins: if these fail, this file's records are not the byte layout. */
_Static_assert(sizeof(SOURCE_INFO) == 27 + 4 * sizeof(void *), "SOURCE_INFO");
/* The size alone would not notice two exchanged fields or padding made up for elsewhere. This
   offset fixes where the fields after the last pointer start: byte 52 with 8-byte pointers. */
_Static_assert(offsetof(SOURCE_INFO, param6) == 20 + 4 * sizeof(void *), "SOURCE_INFO.param6");
_Static_assert(sizeof(CHANNEL_INFO) == 45 + sizeof(void *), "CHANNEL_INFO");
/* Pins the field right behind the one-byte elementSize, at 33 with 8-byte pointers. Without
   packing, the compiler would move it to an aligned offset. */
_Static_assert(offsetof(CHANNEL_INFO, param7) == 25 + sizeof(void *), "CHANNEL_INFO.param7");
_Static_assert(sizeof(GROUP_INFO) == 12 + 2 * sizeof(void *), "GROUP_INFO");
_Static_assert(sizeof(PROPERTY_INFO) == 16 + 2 * sizeof(void *), "PROPERTY_INFO");
_Static_assert(sizeof(EMBEDDED_DATA) == 4 + 3 * sizeof(void *), "EMBEDDED_DATA");
_Static_assert(sizeof(EMBEDDED_FILE) == 32 + 4 * sizeof(void *), "EMBEDDED_FILE");

/* Three lengths are covered: several bytes, a single byte and none. The lengths in
   sourceDataLength decide how much of each row counts; the rest of a row is zero filling. */
static unsigned char sourceData[3][5] = {{0x80, 1, 2, 3, 4}, {0xFF}, {0}};
static short const sourceDataLength[3] = {5, 1, 0};
static char sourceName[3][16] = {"Q60S main", "sensor 1", "door module"};
static char sourceText1[3][16] = {"first", "", "t1 \xC3\xA4"}; /* one non-ASCII letter */
static char sourceText2[3][16] = {"second", "x", ""};

/* Builds the expected record for k from 0 to 2, with id k + 1. The values are spread over the
   range of their fields, so that a lost sign, a cut-off upper half or exchanged neighbours show
   up. The pointers refer to the static arrays above, which stay valid until the decoder's results
   are compared. */
static void fillSource(SOURCE_INFO *s, int k)
{
    memset(s, 0, sizeof *s);
    s->id = k + 1;
    /* -100000, -200000 and -300000 do not fit into 16 bits, so storing them in a narrower field
       would change them. */
    s->param1 = -100000 * (k + 1);
    s->name = sourceName[k];
    s->param2 = 0x12345678 + k;
    s->param3 = (int16_t)(k == 0 ? 0 : -2 - k);
    s->param4 = (int16_t)(0x7ABC - k);
    s->text1 = sourceText1[k];
    s->text2 = sourceText2[k];
    s->param5 = (int16_t)(-300 - k);
    s->dataLength = sourceDataLength[k];
    /* A source without data has a null pointer together with length 0, as k = 2 does. */
    s->data = sourceDataLength[k] > 0 ? sourceData[k] : NULL;
    s->param6 = (int16_t)(0x1111 * (k + 1));
    s->param7 = (int16_t)(-1 - k);
    s->param8 = (int16_t)(0x7FFF - k);
    s->param9 = (unsigned char)(0xF0 + k);
}

static void compareSource(SOURCE_INFO const *got, SOURCE_INFO const *want)
{
    CHECK_EQ(got->id, want->id);
    CHECK_EQ(got->param1, want->param1);
    checkText("source name", got->name, want->name);
    CHECK_EQ(got->param2, want->param2);
    CHECK_EQ(got->param3, want->param3);
    CHECK_EQ(got->param4, want->param4);
    checkText("source text1", got->text1, want->text1);
    checkText("source text2", got->text2, want->text2);
    CHECK_EQ(got->param5, want->param5);
    CHECK_EQ(got->dataLength, want->dataLength);
    checkBytes("source data", got->data, want->data, want->dataLength);
    CHECK_EQ(got->param6, want->param6);
    CHECK_EQ(got->param7, want->param7);
    CHECK_EQ(got->param8, want->param8);
    CHECK_EQ(got->param9, want->param9);
}

static char channelName[3][16] = {"element 1", "element 2", "door"};
/* With the dimensions set in fillChannel, these sizes give 3 x 1 x 1 = 3, 2 x 2 x 2 = 8 and 1 x 1
   x 4 = 4 bytes of image. */
static unsigned char const channelElementSize[3] = {1, 2, 4};

/* As with the sources, k runs from 0 to 2 and the id is k + 1. The id has to stay in step with the
   channelId values in groupEntries, and the dimensions with the 15-byte image that main writes. */
static void fillChannel(CHANNEL_INFO *c, int k)
{
    memset(c, 0, sizeof *c);
    c->id = k + 1;
    c->param1 = 7 + k;
    c->name = channelName[k];
    c->param2 = -(k + 3);
    c->param3 = (int16_t)(0x0102 + k);
    c->param4 = (int16_t)(k == 2 ? 6 : 1);
    c->param5 = -65536 - k;
    /* -65536 has only zeros in its lower 16 bits, so a field cut to 16 bits would read back as 0. */
    c->param6 = 0x7FFFFFF0 + k;
    c->elementSize = channelElementSize[k];
    c->param7 = 20000 + k;
    c->dimX = (int16_t)(3 - k);
    c->dimY = (int16_t)(1 + k % 2);
    c->param8 = (int16_t)(-7 - k);
    c->param9 = 0x00FF8040 + k;
    c->param10 = -123456789 - k;
    c->param11 = (int16_t)(0x5A5A + k);
}

static void compareChannel(CHANNEL_INFO const *got, CHANNEL_INFO const *want)
{
    CHECK_EQ(got->id, want->id);
    CHECK_EQ(got->param1, want->param1);
    checkText("channel name", got->name, want->name);
    CHECK_EQ(got->param2, want->param2);
    CHECK_EQ(got->param3, want->param3);
    CHECK_EQ(got->param4, want->param4);
    CHECK_EQ(got->param5, want->param5);
    CHECK_EQ(got->param6, want->param6);
    CHECK_EQ(got->elementSize, want->elementSize);
    CHECK_EQ(got->param7, want->param7);
    CHECK_EQ(got->dimX, want->dimX);
    CHECK_EQ(got->dimY, want->dimY);
    CHECK_EQ(got->param8, want->param8);
    CHECK_EQ(got->param9, want->param9);
    CHECK_EQ(got->param10, want->param10);
    CHECK_EQ(got->param11, want->param11);
}

/* Channel 2 appears in both groups with different numbers, so these numbers must be kept per group
   entry and not per channel. The second row has one real entry; groupEntryCount keeps the
   zero-filled ones out of use. */
static GROUP_ENTRY groupEntries[2][3] = {{{1, 11, -12}, {2, 21, -22}, {3, 31, 0x7FFF}}, {{2, -1, 1}}};
static int const groupEntryCount[2] = {3, 1};
static char groupName[2][16] = {"elements", "door group"};

static void fillGroup(GROUP_INFO *g, int k)
{
    memset(g, 0, sizeof *g);
    g->id = k + 1;
    g->param1 = 0x01020304 * (k + 1);
    g->name = groupName[k];
    g->channelCount = groupEntryCount[k];
    g->channels = groupEntries[k];
}

static void compareGroup(GROUP_INFO const *got, GROUP_INFO const *want)
{
    int i;
    CHECK_EQ(got->id, want->id);
    CHECK_EQ(got->param1, want->param1);
    checkText("group name", got->name, want->name);
    CHECK_EQ(got->channelCount, want->channelCount);
    CHECK(got->channels != NULL);
    /* The entries are walked by the expected count, so a null array or a different count ends the
       comparison here; going on could read past the end of the received array. */
    if (!got->channels || got->channelCount != want->channelCount)
        return;
    for (i = 0; i < want->channelCount; ++i) {
        CHECK_EQ(got->channels[i].channelId, want->channels[i].channelId);
        CHECK_EQ(got->channels[i].param1, want->channels[i].param1);
        CHECK_EQ(got->channels[i].param2, want->channels[i].param2);
    }
}

/* kind also serves as the index into the writers array in main, so the numbering and that array
   must change together. */
struct PropertyCase {
    int kind; /* 0 source, 1 channel, 2 group */
    int ownerId, param1, param2;
    char const *name;
    int dataLength;
    unsigned char data[8];
};

/* The two source properties name owner 2 before owner 1, so the test expects them back in the
   order written and not sorted by owner. Adding a row also changes the counts that readProperties
   expects. */
static struct PropertyCase const properties[] = {
    {0, 2, 0, -1, "product", 6, {'R', 'N', 'G', 'E', '7', 0}},
    {0, 1, 5, 0x7FFFFFFF, "empty data", 0, {0}},
    {1, 3, -5, 6, "unit", 2, {0xFE, 0x01}},
    {2, 2, 1, 2, "group prop", 8, {1, 2, 3, 4, 5, 6, 7, 8}},
};
/* The cast to int lets the loops compare it with a signed counter. */
#define PROPERTY_COUNT ((int)(sizeof properties / sizeof properties[0]))

/* The write functions of the three property kinds share one signature, and so do the read
   functions, which lets one loop handle all kinds through a pointer. */
typedef int (*WriteProperty)(void *, int, int, int, char const *, int, void const *);
typedef int (*ReadProperty)(void *, int, PROPERTY_INFO *);

/* Walks the whole table but reads only the rows of one kind. index moves on only for a matching
   row, so it is the row's position among its kind: for kind 1 the "unit" row is third in the table
   but has index 0. */
static void readProperties(void *d, int kind, ReadProperty read, int count)
{
    int k, index = 0;
    CHECK_EQ(count, kind == 0 ? 2 : 1);
    for (k = 0; k < PROPERTY_COUNT; ++k) {
        struct PropertyCase const *p = &properties[k];
        PROPERTY_INFO got;
        char name[1000];
        unsigned char data[64];
        /* Even indexes use the caller's buffers, odd ones null pointers. With the present table,
           only the second source property, "empty data", takes the allocating way. */
        bool own = index % 2 == 0; /* caller's buffers, or buffers the library allocates */
        if (p->kind != kind)
            continue;
        /* Clears the numbers too, so values left from the row before cannot pass for a result. */
        memset(&got, 0, sizeof got);
        got.name = own ? name : NULL;
        got.data = own ? data : NULL;
        CHECK(read(d, index, &got) == 1);
        CHECK_EQ(got.ownerId, p->ownerId);
        CHECK_EQ(got.param1, p->param1);
        CHECK_EQ(got.param2, p->param2);
        checkText("property name", got.name, p->name);
        CHECK_EQ(got.dataLength, p->dataLength);
        checkBytes("property data", got.data, p->data, p->dataLength);
        if (own) {
            /* The library must fill the buffers it was handed and leave the pointers alone;
               returning other memory with equal contents counts as a failure. */
            CHECK(got.name == name);
            CHECK(got.data == data);
        } else {
            /* Memory the library allocated belongs to the caller and is released with the C
               library's free, so it must come from the matching allocator. A null data pointer for
               an empty property does no harm here. */
            free(got.name);
            free(got.data);
        }
        ++index;
    }
}

/* Filled once at the start of main, then used as the source and the expected value of the embedded
   data and file. */
static unsigned char embeddedBytes[300];

/* The test's file lives in a folder made afresh under the temporary folder, whose name
 * nobody could have taken (or put a link at) before; false when none can be made. */
static bool makeFolder(char *folder, size_t size)
{
    const char *tmp = getenv("TMPDIR");
    /* An empty TMPDIR is treated like an unset one, otherwise the folder would land in the root
       directory. The template must end in six X characters, which mkdtemp replaces in place, so
       folder holds the real name afterwards. */
    int n = snprintf(folder, size, "%s/flatrecords-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    /* snprintf returns the length without the terminator, so n equal to size already means a
       cut-off name. With the 256 bytes from main and a suffix of 19 characters, TMPDIR may have up
       to 236 characters. */
    if (n < 0 || (size_t)n >= size) {
        fprintf(stderr, "the temporary folder's name is too long for the test\n");
        return false;
    }
    if (!mkdtemp(folder)) {
        fprintf(stderr, "no folder can be made for the test in %s: %s\n", tmp && *tmp ? tmp : "/tmp",
                strerror(errno));
        return false;
    }
    return true;
}

/* Takes away what the test made: its file, then its folder. */
static void removeMade(const char *folder, const char *fileName)
{
    /* The file goes first because rmdir removes only an empty folder. Both results are ignored,
       since on an early exit the file may not exist yet. */
    remove(fileName);
    rmdir(folder);
}

/* Writes one file, checks the builder's own copies, closes it and reads everything back with the
   decoder. The arrays sources, channels and groups are filled while writing and remain the
   expected values for both comparisons, so they must not be changed in between. */
int main(void)
{
    char folder[256];
    char fileName[300];
    void *b, *d;
    SOURCE_INFO sources[3];
    CHANNEL_INFO channels[3];
    GROUP_INFO groups[2];
    int k;
    unsigned char image[64];

    for (k = 0; k < (int)sizeof embeddedBytes; ++k)
        embeddedBytes[k] = (unsigned char)(k * 7 + 3);
    if (!makeFolder(folder, sizeof folder))
        return 1;
    /* folder has at most 255 characters and the file part 16, so 272 bytes with the terminator fit
       into the 300 of fileName. */
    snprintf(fileName, sizeof fileName, "%s/flatrecords.dxr", folder);

    b = Builder_openFileBuilder(fileName, 1, 0, true, "FlatRecordsTest", "1.0", "Tester", "Depot");
    CHECK(b != NULL);
    /* CHECK only counts the failure; the calls below need a handle, so the test cleans up and
       stops here. */
    if (!b) {
        removeMade(folder, fileName);
        return 1;
    }
    for (k = 0; k < 3; ++k) {
        fillSource(&sources[k], k);
        CHECK(Builder_writeSourceInfo(b, &sources[k]) == 1);
    }
    for (k = 0; k < 3; ++k) {
        fillChannel(&channels[k], k);
        CHECK(Builder_writeChannelInfo(b, &channels[k]) == 1);
    }
    for (k = 0; k < 2; ++k) {
        fillGroup(&groups[k], k);
        CHECK(Builder_writeGroupInfo(b, &groups[k]) == 1);
    }
    /* The builder keeps what it was given, in the same layout. */
    for (k = 0; k < 3; ++k) {
        /* Fetched by id, which is k + 1 because the fill functions number from 1. */
        SOURCE_INFO *s = Builder_getSourceInfo(b, k + 1);
        CHANNEL_INFO *c = Builder_getChannelInfo(b, k + 1);
        CHECK(s && c);
        if (s)
            compareSource(s, &sources[k]);
        if (c)
            compareChannel(c, &channels[k]);
    }
    for (k = 0; k < 2; ++k) {
        GROUP_INFO *g = Builder_getGroupInfo(b, k + 1);
        CHECK(g != NULL);
        if (g)
            compareGroup(g, &groups[k]);
    }
    {
        /* Ordered by PropertyCase.kind: source, channel, group. */
        WriteProperty writers[3] = {Builder_writeSourceProperty, Builder_writeChannelProperty,
                                    Builder_writeGroupProperty};
        for (k = 0; k < PROPERTY_COUNT; ++k) {
            struct PropertyCase const *p = &properties[k];
            CHECK(writers[p->kind](b, p->ownerId, p->param1, p->param2, p->name, p->dataLength, p->data) == 1);
        }
    }
    CHECK(Builder_writeEmbeddedData(b, "calibration", "table \xC3\xB6", (int)sizeof embeddedBytes, embeddedBytes) ==
          1);
    /* The edge case of an empty name and no data at all, given as a null pointer with length 0. */
    CHECK(Builder_writeEmbeddedData(b, "", "nothing", 0, NULL) == 1);
    /* The numbers need the full 64 bits: -1 has all bits set, the second is wider than 32 bits,
       and INT64_MIN is the lowest value there is. */
    CHECK(Builder_writeEmbeddedFile(b, "a.cfg", "second text", "", -1LL, 0x123456789ABCLL, (long long)INT64_MIN, -7,
                                    5, embeddedBytes) == 1);
    /* Group 1's image: 3 x 1 bytes, 2 x 2 x 2 bytes, 1 x 1 x 4 bytes = 15 bytes. */
    for (k = 0; k < 15; ++k)
        image[k] = (unsigned char)(0xA0 + k);
    CHECK(Builder_writeCycle(b, 1, 1, 1000, image) == 1);
    /* Closed before the decoder opens the same file, so the comparison is made on what a finished
       file contains. */
    CHECK(Builder_closeFileBuilder(b) == 1);

    d = Decoder_openFileDecoder(fileName);
    CHECK(d != NULL);
    if (!d) {
        removeMade(folder, fileName);
        return 1;
    }
    CHECK_EQ(Decoder_getSourceCount(d), 3);
    for (k = 0; k < 3; ++k) {
        SOURCE_INFO *s = Decoder_getSourceInfo(d, k + 1);
        CHECK(s != NULL);
        if (s)
            compareSource(s, &sources[k]);
    }
    CHECK_EQ(Decoder_getChannelCount(d), 3);
    for (k = 0; k < 3; ++k) {
        CHANNEL_INFO *c = Decoder_getChannelInfo(d, k + 1);
        CHECK(c != NULL);
        if (c)
            compareChannel(c, &channels[k]);
    }
    CHECK_EQ(Decoder_getGroupCount(d), 2);
    for (k = 0; k < 2; ++k) {
        GROUP_INFO *g = Decoder_getGroupInfo(d, k + 1);
        CHECK(g != NULL);
        if (g)
            compareGroup(g, &groups[k]);
    }
    /* The kind, the read function and the count must belong together; the kind selects the rows
       and the expected count. */
    readProperties(d, 0, Decoder_getSourcePropertyInfo, Decoder_getSourcePropertyCount(d));
    readProperties(d, 1, Decoder_getChannelPropertyInfo, Decoder_getChannelPropertyCount(d));
    readProperties(d, 2, Decoder_getGroupPropertyInfo, Decoder_getGroupPropertyCount(d));

    CHECK_EQ(Decoder_getEmbeddedDataCount(d), 2);
    {
        EMBEDDED_DATA e;
        char name[1000], text[1000];
        /* Exactly as large as the data stored, so this buffer has no room to spare if the stored
           length grows. */
        unsigned char data[sizeof embeddedBytes];
        memset(&e, 0, sizeof e);
        e.name = name;
        e.text = text;
        e.data = data;
        CHECK(Decoder_getEmbeddedData(d, 0, &e) == 1);
        checkText("embedded name", e.name, "calibration");
        checkText("embedded text", e.text, "table \xC3\xB6");
        CHECK_EQ(e.dataLength, (int)sizeof embeddedBytes);
        checkBytes("embedded data", e.data, embeddedBytes, (int)sizeof embeddedBytes);
        CHECK(e.name == name && e.text == text && e.data == data);

        /* Resets the three pointers to null, which asks for allocated memory. Without it they
           would still point to the local arrays, and the free calls below would be given stack
           addresses. */
        memset(&e, 0, sizeof e);
        CHECK(Decoder_getEmbeddedData(d, 1, &e) == 1);
        checkText("second embedded name", e.name, "");
        checkText("second embedded text", e.text, "nothing");
        CHECK_EQ(e.dataLength, 0);
        free(e.name);
        free(e.text);
        free(e.data);
    }
    CHECK_EQ(Decoder_getEmbeddedFileCount(d), 1);
    {
        /* The pointers start as null, so all three texts and the data arrive in allocated memory
           that is freed below. */
        EMBEDDED_FILE f;
        memset(&f, 0, sizeof f);
        CHECK(Decoder_getEmbeddedFile(d, 0, &f) == 1);
        checkText("file text1", f.text1, "a.cfg");
        checkText("file text2", f.text2, "second text");
        checkText("file text3", f.text3, "");
        CHECK(f.value1 == -1LL);
        CHECK(f.value2 == 0x123456789ABCLL);
        CHECK(f.value3 == INT64_MIN);
        CHECK_EQ(f.value4, -7);
        CHECK_EQ(f.dataLength, 5);
        checkBytes("file data", f.data, embeddedBytes, 5);
        free(f.text1);
        free(f.text2);
        free(f.text3);
        free(f.data);
    }
    {
        int number = 0;
        long long timestamp = 0;
        unsigned char back[64];
        /* The size follows from the group's channels: 3 + 8 + 4 = 15 bytes, which also fits well
           within the 64 bytes of back. */
        CHECK_EQ(Decoder_getCycleSize(d, 1), 15);
        CHECK(Decoder_getFullyDecodedCycle(d, 1, 0, &number, &timestamp, back) == 1);
        CHECK_EQ(number, 1);
        CHECK_EQ(timestamp, 1000);
        checkBytes("cycle image", back, image, 15);
    }
    /* The records from the decoder's getters are not used after this point; the expected values
       are the test's own. */
    CHECK(Decoder_closeFileDecoder(d) == 1);
    removeMade(folder, fileName);
    if (failures)
        fprintf(stderr, "%d mismatches\n", failures);
    /* The count is reduced to 0 or 1 because an exit status keeps only its low 8 bits on POSIX
       systems: 256 mismatches would otherwise look like success. */
    return failures ? 1 : 0;
}
