/*
 * Assembles the mdia subtree of a track from the inside out: the sample description and tables go
 * into stbl, that joins the media header and data reference in minf, and minf goes under mdia with
 * the media header and handler. The returned mdhd is the same object as the one in the tree, so
 * its duration can be patched after writing.
 */
#include "media_chain.h"

namespace vorlan::movbox {

namespace {

struct KindRow {
  MediaKind kind;
  uint32_t handler;
};

constexpr KindRow kRows[] = {
    {MediaKind::Video, fourCC("vide")},
    {MediaKind::Sound, fourCC("soun")},
    {MediaKind::Caption, fourCC("clcp")},
    {MediaKind::Timecode, fourCC("tmcd")},
};

uint32_t handlerOf(MediaKind kind) {
  for (const KindRow& row : kRows) {
    if (row.kind == kind) return row.handler;
  }
  // A kind without a row gets handler 0, so a new MediaKind needs a row above as well as a case in
  // buildMediaChain.
  return 0;
}

}  // namespace

MediaChain buildMediaChain(MediaKind kind, uint32_t mediaTimescale, uint16_t language, AtomPtr entry,
                           const SampleTables& tables) {
  auto stsd = makeBox(fourCC("stsd"));
  stsd->addVersionFlags(0, 0);
  stsd->add(Kind::U32, 1, "Entries");
  stsd->addChild(std::move(entry));

  auto stbl = makeBox(fourCC("stbl"));
  stbl->addChild(stsd);
  // Tables the track does not use are null and skipped; the rest are written in this order.
  for (AtomPtr table : {AtomPtr(tables.stss), AtomPtr(tables.stps), AtomPtr(tables.stts), AtomPtr(tables.stsc), AtomPtr(tables.stsz),
                        AtomPtr(tables.fixedStsz), AtomPtr(tables.stco), AtomPtr(tables.ctts), AtomPtr(tables.cslg),
                        AtomPtr(tables.sdtp)}) {
    if (table) stbl->addChild(table);
  }

  auto minf = makeBox(fourCC("minf"));
  switch (kind) {
    case MediaKind::Video: minf->addChild(makeVmhd()); break;
    case MediaKind::Sound: minf->addChild(makeSmhd()); break;
    case MediaKind::Caption: minf->addChild(makeGmhd()); break;
    case MediaKind::Timecode: {
      // The time-code media information belongs in the base media header.
      auto tmcd = makeBox(fourCC("tmcd"));
      tmcd->addChild(makeTcmi());
      auto gmhd = makeGmhd();
      gmhd->addChild(tmcd);
      minf->addChild(gmhd);
      break;
    }
  }
  minf->addChild(makeHdlr(fourCC("dhlr"), fourCC("alis")));
  minf->addChild(makeDinf());
  minf->addChild(stbl);

  MediaChain chain;
  chain.mdhd = std::make_shared<Mdhd>(mediaTimescale, language);
  chain.mdia = makeBox(fourCC("mdia"));
  chain.mdia->addChild(chain.mdhd);
  chain.mdia->addChild(makeHdlr(fourCC("mhlr"), handlerOf(kind)));
  chain.mdia->addChild(minf);
  return chain;
}

}  // namespace vorlan::movbox
