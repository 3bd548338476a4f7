#pragma once
// The public crunch decoder behind one call, for the crunch benchmark only:
// its header stays in crunch_peer.cpp, built apart from our code.

// Where one level of every face goes, and the bytes of one face's level.
struct CrunchPeerLevel {
  void* faces[6];
  unsigned bytes;
};

// crnd_unpack_begin, crnd_unpack_level for levels 0 .. level_count - 1,
// crnd_unpack_end. False when the decoder refuses the file or a level.
bool crunch_peer_decode(const void* data, unsigned size, const CrunchPeerLevel* levels, unsigned level_count);
