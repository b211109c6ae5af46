// The order in which what a run writes reaches the disk, written down once
// for the three formats and the journal of deletions. The rule: no write may
// reach the disk before a write it depends on. What a record points at is
// on the disk before the record that points at it, and a new file's
// directory entry before anything relies on the file.
//
// Inside one change of a base the writes are made in this order, and
// flushed where a flush is named:
//   - Squish store: the frame, then its neighbours' links, the index record
//     and the base header.
//   - JAM store: the text, then the header, then the index record, then the
//     base header.
//   - *.MSG copy: the file's data, then its name (AfterDataFlushed), then
//     the directory entry.
//   - Squish deletion: the index without the deleted records, flushed
//     (WriteBarrier); then the frame headers (the message chain passing the
//     deleted frames by, the free chain taking them), then the base header.
//   - JAM deletion: the deleted bits in the headers, flushed; then the index
//     records, flushed; then the base header.
//   - New base: its files with their headers and their directory entries,
//     flushed (CommitNewFiles) before the first message is stored in it.
// The stores of many messages into one destination between two group
// commits are not flushed one by one (that would cost a flush per message):
// a crash may leave a Squish frame or a JAM header, index record or base
// header on the disk without what it points at. Those messages' originals
// are still in the netmail area (the journal does not name them yet), and
// the repair on open of the next run takes such a tail back to what the
// index holds whole.
//
// A batch of the netmail area's deletions (app/deletion_batch.h) goes in
// steps of one flush round each, so that the cost is per batch, not per
// message:
//   1. CommitCopies: every copy of the batch (each destination's files, the
//      names of the *.MSG copies, the directories they are in), and with
//      them the deletions of the batch before.
//   2. CommitJournal: the journal that names the batch's originals
//      (app/pending_deletions.h), written over the journal of the batch
//      before only after step 1 made that batch's deletions durable.
//   3. The deletions of the originals (the source's files, or for *.MSG the
//      entries of its directory): flushed by step 1 of the next batch, or
//      after the last batch of the area by CommitDeletions before the
//      journal is removed.
// So a journal on the disk always names a batch whose copies are on the
// disk, and it is replaced or removed only once that batch's deletions are
// on the disk too. The first run after a crash finishes the batch the
// journal names, and flushes those deletions (CommitDeletions) before it
// removes the journal.
//
// A round flushes the files noted since the last one all at once (the POSIX
// layer from a few threads, so that the file system commits them together),
// then runs the steps that waited for the data (AfterDataFlushed), then
// flushes the directories. It waits only for what this run wrote: no flush
// of a whole file system. With the flushes off (SYNC NO, TrackWrittenFiles)
// nothing here waits for the disk.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "support/byte_stream.h"

// The flush rounds of a batch; false when a flush failed.
bool CommitCopies();
bool CommitJournal();
bool CommitDeletions();

// Inside one change: what was written to the files so far is on the disk
// before anything written after this call (DataFile::Sync of each). False
// when a flush failed (Status set).
bool WriteBarrier(std::initializer_list<DataFile*> files);
// A new base or file: the files' data and the directory entries made since
// the last round for the directories they lie in are on the disk before
// anything relies on them. `names` are the program paths of the files.
bool CommitNewFiles(std::initializer_list<DataFile*> files, const std::vector<std::string>& names);

// Whether the run flushes at all (TrackWrittenFiles).
bool SyncEnabled();
// Counts the rounds: a file noted in the current count needs no second
// note until the next one.
unsigned long long SyncGeneration();

// Called by the platform's file layer: a write or truncate reached the file
// of that host name; an entry was made in (or removed from) the directory
// of that host name.
void NoteFileWritten(const std::string& host);
void NoteEntryMade(const std::string& hostDir);

// The platform's flushes: every name of the list (host names) brought to
// stable storage, files' data or directories' entries; false when one
// failed. A name that is gone needs no flush. A slot, so that tests can
// watch which names each round flushes.
using FlushNamesFunction = bool (*)(const std::vector<std::string>& hosts, bool directories);
extern FlushNamesFunction FlushNames;
// The build's own (support/platform/<system>/write_sync.cpp).
bool PlatformFlushNames(const std::vector<std::string>& hosts, bool directories);
// The host name of the directory a program path lies in.
std::string HostDirectoryOf(const std::string& name);
