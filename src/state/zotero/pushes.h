#pragma once

#include "db/connection.h"

#include <string>
#include <string_view>
#include <vector>

// The outbox of two-way sync: the library's commands announce their changes here, on the
// connection they already hold (inside their transaction where they have one), so that the
// next sync pass pushes them. Nothing here locks, throws or shows anything; a failure costs at
// most a log line. Call each hook only after the change it announces was written.
namespace state::zotero::pushes {

// A resource was filed into a folder. For a folder kept in sync and a resource that did not
// come from Zotero: drops a waiting "detach" of the pair and queues "create" (and "file" when
// the resource has a stored file), each unless one is already waiting.
void enqueue_for_membership(db::Connection& conn, std::string_view resource_id,
                            std::string_view folder_id);

// A resource was taken out of a folder. Drops every waiting push of the pair; for a folder
// kept in sync and a resource from Zotero, queues a "detach" carrying the item key.
void enqueue_detach(db::Connection& conn, std::string_view resource_id, std::string_view folder_id);

// A resource's metadata or tags were edited. For a resource from Zotero: stamps its edit time
// and queues an update push unless one is waiting. Other resources are left alone.
void note_resource_edited(db::Connection& conn, std::string_view resource_id);

// Resources are about to be deleted: run while their rows and memberships still exist. Drops
// their waiting pushes and, for each resource from Zotero with an item key, queues a "delete"
// for every folder kept in sync that holds it.
void prepare_resource_deletes(db::Connection& conn, const std::vector<std::string>& resource_ids);

// A highlight's text, quote, comment or tags were edited. For a row with a source key and a
// resource: stamps its edit time and, when the paper came from Zotero, replaces the waiting
// "anno_update" of that key with a fresh one.
void note_annotation_edited(db::Connection& conn, std::string_view annotation_id);

// A note or highlight was added to a paper: a paper from Zotero gets an update push, so the
// next sync exports its local annotations.
void enqueue_annotation_export(db::Connection& conn, std::string_view resource_id);

// An annotation mirrored from Zotero was deleted: queues an "anno_delete" of its key when the
// paper came from Zotero and a folder kept in sync holds it.
void enqueue_annotation_delete(db::Connection& conn, std::string_view resource_id,
                               std::string_view zotero_key);

} // namespace state::zotero::pushes
