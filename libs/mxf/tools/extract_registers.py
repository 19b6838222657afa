#!/usr/bin/env python3
"""Extracts the sets, items, labels and essence keys the MXF library uses from
the public SMPTE Metadata Registry (Groups, Elements, Types, Labels, Essence)
into the C++ data tables in src/tables/.

Run by hand when the selection changes:
    libs/mxf/tools/extract_registers.py <registers folder>
The build never needs the registers; the tables are committed.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

# Sets of the header metadata and index segments the library models (register
# symbols). Parents are added automatically.
SETS = """
Preface Identification ContentStorage EssenceData MaterialPackage SourcePackage
EventTrack StaticTrack TimelineTrack Sequence SourceClip Timecode Filler
DescriptiveMarker DescriptiveClip DescriptiveFramework DescriptiveObject
MultipleDescriptor CDCIDescriptor RGBADescriptor WAVEPCMDescriptor AES3PCMDescriptor
SoundDescriptor DataEssenceDescriptor ANCDataDescriptor VBIDataDescriptor
MPEGVideoDescriptor AVCSubDescriptor JPEG2000SubDescriptor TapeDescriptor
AudioChannelLabelSubDescriptor SoundfieldGroupLabelSubDescriptor
GroupOfSoundfieldGroupsLabelSubDescriptor
NetworkLocator TextLocator TaggedValue
IndexTableSegment

""".split()

# Labels: operational patterns, frame-wrapped essence containers, data
# definitions, coding labels, colour and channel labels.
LABELS = re.compile(
    r"^(MXFOP1a\w+|MXFOPAtom\w+|MXFGC\w*FrameWrapped\w*|MXFGCGenericEssenceMultipleMappings|"
    r"MXFGCGenericANCDataMapping\w+|SMPTEST20678\w+|"
    r"MXFGCGenericANCDataMappingWithSequentialWrapping|MXFGCGenericVBIDataMappingWithSequentialWrapping|"
    r"PictureEssenceTrack|SoundEssenceTrack|DataEssenceTrack|SMPTE12MTimecodeTrack\w+|"
    r"DescriptiveMetadataTrack|ColorPrimaries_\w+|TransferCharacteristic_\w+|CodingEquations_\w+|"
    r"ProResPictureCoding\w+|SMPTEVC3ID\d+|SMPTED10\w+|MPEG2(422P|MP)(ML|HL)\w+|"
    r"H264MPEG4AVC\w+|\w+AudioChannel|\w*SoundfieldGroup|\w*GroupOfSoundfieldGroups\w*|"
    r"UncompressedPictureCoding\w*|.*UndefinedSound\w*|SMPTE382M\w*|AES3\w*Coding\w*|"
    r"ISOIEC154441JPEG2002|JPEG2000UndefinedDigitalCinemaProfile)$"
)


# Register nodes that files use as labels (JPEG 2000 pictures of no
# particular profile).
NODE_LABELS = {"ISOIEC154441JPEG2002"}


def strip(tag):
    return tag.split("}", 1)[1] if "}" in tag else tag


def entries(path):
    for entry in ET.parse(path).getroot().iter():
        if strip(entry.tag) != "Entry":
            continue
        fields = {}
        records = []
        for child in entry:
            name = strip(child.tag)
            if name == "Contents":
                for rec in child:
                    records.append({strip(c.tag): (c.text or "").strip() for c in rec})
            else:
                fields[name] = (child.text or "").strip()
        fields["records"] = records
        yield fields


def ul_bytes(urn):
    hexits = urn.rsplit(":", 1)[1].replace(".", "")
    return [int(hexits[i:i + 2], 16) for i in range(0, 32, 2)]


def norm(urn):
    return urn.lower().rsplit(":", 1)[1]


def main(folder):
    groups = {norm(e["UL"]): e for e in entries(os.path.join(folder, "Groups.xml")) if e.get("Kind") == "LEAF"}
    by_symbol = {e["Symbol"]: e for e in groups.values()}
    elements = {norm(e["UL"]): e for e in entries(os.path.join(folder, "Elements.xml")) if e.get("Kind") == "LEAF"}
    types = {norm(e["UL"]): e for e in entries(os.path.join(folder, "Types.xml")) if e.get("Kind") == "LEAF"}

    def value_type(type_urn, depth=0):
        t = types.get(norm(type_urn)) if type_urn else None
        if t is None or depth > 8:
            return "Raw"
        kind, sym = t.get("TypeKind"), t["Symbol"]
        named = {"Rational": "Rational", "TimeStamp": "Timestamp", "AUID": "Auid", "UUID": "Uuid",
                 "PackageIDType": "Umid", "VersionType": "Version", "ProductVersionType": "ProductVersion",
                 "UTF16String": "Utf16String", "Boolean": "Boolean", "AUIDArray": "AuidArray",
                 "AUIDSet": "AuidArray", "UInt32Array": "UInt32Array", "UInt32Set": "UInt32Array",
                 "DataValue": "Raw", "UInt8Array": "Raw"}
        if sym in named:
            return named[sym]
        if kind == "Integer":
            signed = "isSigned" in t.get("TypeQualifiers", "")
            return ("Int" if signed else "UInt") + str(int(t["TypeSize"]) * 8)
        if kind in ("Rename", "Enumeration"):
            return value_type(t.get("BaseType"), depth + 1)
        if kind == "String":
            return "Utf16String" if value_type(t.get("BaseType"), depth + 1) == "Character" else "Raw"
        if kind == "Character":
            return "Character"
        if kind == "StrongReference":
            return "StrongRef"
        if kind == "WeakReference":
            return "WeakRef"
        if kind in ("Set", "VariableArray"):
            base = value_type(t.get("BaseType"), depth + 1)
            return {"StrongRef": "StrongRefArray", "WeakRef": "WeakRefArray", "Auid": "AuidArray",
                    "UInt32": "UInt32Array", "Int32": "Int32Array", "Uuid": "UuidArray"}.get(base, "Raw")
        return "Raw"

    # The wanted sets and all their ancestors, parents first.
    ordered, seen = [], set()

    def add(group):
        key = norm(group["UL"])
        if key in seen:
            return
        parent = group.get("Parent")
        if parent and norm(parent) in groups:
            add(groups[norm(parent)])
        seen.add(key)
        ordered.append(group)

    for symbol in SETS:
        if symbol not in by_symbol:
            sys.exit("no group " + symbol + " in the register")
        add(by_symbol[symbol])

    out = ["// Generated by libs/mxf/tools/extract_registers.py from the SMPTE Metadata",
           "// Registry (register release " + release(folder) + "). Do not edit.", ""]
    head = out[:]
    out.append("// {symbol, key, parent symbol or \"\", concrete}")
    for g in ordered:
        key = ul_bytes(g["UL"])
        key[5] = 0x53  # local set, 2-byte tags and 2-byte lengths
        parent = groups.get(norm(g.get("Parent", "x:x")))
        out.append('{"%s", %s, "%s", %s},' % (g["Symbol"], fmt(key), parent["Symbol"] if parent else "",
                                                   "true" if g.get("IsConcrete") == "true" else "false"))
    write(os.path.join(HERE, "..", "src", "tables", "register_sets.inc"), out)
    out = head + ["// {set symbol, item symbol, key, static local tag or 0, value type, optional}"]
    for g in ordered:
        for rec in g["records"]:
            el = elements.get(norm(rec["UL"]))
            if el is None:
                sys.exit("no element " + rec["UL"])
            tag = int(rec["LocalTag"], 16) if rec.get("LocalTag") else 0
            out.append('{"%s", "%s", %s, 0x%04x, %s, %s},' % (
                g["Symbol"], el["Symbol"], fmt(ul_bytes(el["UL"])), tag, value_type(el.get("Type")),
                "true" if rec.get("IsOptional") == "true" else "false"))
    write(os.path.join(HERE, "..", "src", "tables", "register_items.inc"), out)

    out = head + ["// {symbol, label}"]
    for e in entries(os.path.join(folder, "Labels.xml")):
        if (e.get("Kind") == "LEAF" or e["Symbol"] in NODE_LABELS) and LABELS.match(e["Symbol"]) and \
                e.get("IsDeprecated") != "true":
            out.append('{"%s", %s},' % (e["Symbol"], fmt(ul_bytes(e["UL"]))))
    write(os.path.join(HERE, "..", "src", "tables", "register_labels.inc"), out)
    out = head + ["// {symbol, key}"]
    for e in entries(os.path.join(folder, "Essence.xml")):
        if e.get("Kind") == "LEAF" and e.get("IsDeprecated") != "true":
            out.append('{"%s", %s},' % (e["Symbol"], fmt(ul_bytes(e["UL"]))))
    write(os.path.join(HERE, "..", "src", "tables", "register_essence_keys.inc"), out)


def release(folder):
    with open(os.path.join(folder, "Groups.xml"), encoding="utf-8") as f:
        m = re.search(r"master_commit_tag=(\w+)", f.read(4096))
    return m.group(1) if m else "unknown"


def fmt(key):
    return "{{" + ",".join("0x%02x" % b for b in key) + "}}"


def write(path, lines):
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


HERE = os.path.dirname(os.path.abspath(__file__))

if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "..", "..", "shared", "design", "smpte-registers"))
