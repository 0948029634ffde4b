// Out of sight, still read by assistive technology.
export const visuallyHidden = {
  position: 'absolute',
  top: 0,
  insetInlineStart: 0,
  width: '1em',
  height: '1em',
  overflow: 'hidden',
  clipPath: 'inset(50%)',
  whiteSpace: 'nowrap',
  pointerEvents: 'none',
} as const;
