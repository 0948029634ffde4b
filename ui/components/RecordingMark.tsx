import Box from '@mui/material/Box';
import { iconSize, radiusPx } from '../theme';
import { Icon } from './Icon';

export function RecordingDot() {
  return (
    <Box
      component="span"
      aria-hidden="true"
      data-mark="recording"
      sx={{
        display: 'inline-block',
        width: iconSize.sm,
        height: iconSize.sm,
        flexShrink: 0,
        borderRadius: radiusPx.round,
        bgcolor: 'tone.recording.dot',
      }}
    />
  );
}

export function RecordingMark({ paused }: { readonly paused: boolean }) {
  if (!paused) return <RecordingDot />;
  return (
    <Box component="span" data-mark="paused" sx={{ display: 'flex', color: 'statusText.warning' }}>
      <Icon name="pause" size="sm" />
    </Box>
  );
}
