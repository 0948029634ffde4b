import { memo, useEffect, useRef } from 'react';
import Box from '@mui/material/Box';
import Divider from '@mui/material/Divider';
import Typography from '@mui/material/Typography';
import { useTheme } from '@mui/material/styles';
import { useTranslation } from 'react-i18next';
import { fireCommand } from '../../bridge/bridge';
import { useFitToContent } from '../../bridge/hooks';
import { share } from '../../bridge/share';
import type { AppSnapshot } from '../../bridge/types';
import { useTrayActionState, type TrayActionState } from '../../components/actionState';
import { visuallyHidden } from '../../components/visuallyHidden';
import { RecordNowButton, StatusCard } from './StatusCard';
import { AttentionBlock, RecentMeetings, TrayFooter } from './TrayLower';
import { AutoPauseAction, RecordingRows } from './TrayRows';

const ARROW_KEYS = new Set(['ArrowDown', 'ArrowUp', 'Home', 'End']);

// Where the focus goes for a key among n candidates, from index i (-1 when none has it).
export function nextFocus(key: string, i: number, n: number): number {
  switch (key) {
    case 'ArrowDown':
      return (i + 1) % n;
    case 'ArrowUp':
      return i <= 0 ? n - 1 : i - 1;
    case 'Home':
      return 0;
    default:
      return n - 1;
  }
}

// The snapshot as the parts below the status card see it: they show nothing of a recording's
// running time, so a snapshot that differs from the one before only there leaves them as they were.
function useSteady(snapshot: AppSnapshot): AppSnapshot {
  const kept = useRef(snapshot);
  const old = kept.current;
  const time = { elapsedSec: old.status.kind === 'recording' ? old.status.elapsedSec : undefined };
  if (share(old, { ...snapshot, status: { ...snapshot.status, ...time } }) !== old) kept.current = snapshot;
  return kept.current;
}

function TrayLayout({ snapshot, actions }: { readonly snapshot: AppSnapshot; readonly actions: TrayActionState }) {
  return (
    <>
      <StatusCard snapshot={snapshot} />
      <TrayRest snapshot={useSteady(snapshot)} actions={actions} />
    </>
  );
}

const TrayRest = memo(function TrayRest({ snapshot, actions }: { readonly snapshot: AppSnapshot; readonly actions: TrayActionState }) {
  const status = snapshot.status;
  const signedIn = status.kind !== 'signed_out';
  return (
    <>
      <AttentionBlock snapshot={snapshot} />
      {signedIn && status.kind !== 'recording' ? (
        <Box sx={{ mt: 1.5, mb: 0.5 }}>
          <RecordNowButton snapshot={snapshot} quiet={status.kind === 'notes_ready'} />
        </Box>
      ) : null}
      {status.kind === 'recording' ? <RecordingRows snapshot={snapshot} status={status} actions={actions} /> : null}
      {signedIn && status.kind !== 'recording' && status.kind !== 'auto_paused' ? (
        <Box sx={{ mt: 1.5 }}>
          <AutoPauseAction snapshot={snapshot} actions={actions} />
        </Box>
      ) : null}
      {snapshot.recent.length > 0 ? (
        <>
          <Divider sx={{ my: 1.5 }} />
          <RecentMeetings rows={snapshot.recent} />
        </>
      ) : null}
      <Divider sx={{ my: 1.5 }} />
      <TrayFooter snapshot={snapshot} actions={actions} />
    </>
  );
});

export function TrayView({ snapshot }: { snapshot: AppSnapshot | undefined }) {
  const { t } = useTranslation();
  const { direction } = useTheme();
  const actions = useTrayActionState(snapshot?.status.kind);
  const { reset } = actions;
  const main = useRef<HTMLElement>(null);
  const measured = useFitToContent<HTMLDivElement>('fit_tray');

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        reset();
        fireCommand('hide_tray');
        return;
      }
      if (!ARROW_KEYS.has(event.key) || event.altKey || event.ctrlKey || event.metaKey) return;
      const candidates = [...(main.current?.querySelectorAll<HTMLButtonElement>('button:not(:disabled)') ?? [])];
      if (candidates.length === 0) return;
      event.preventDefault();
      const at = candidates.indexOf(document.activeElement as HTMLButtonElement);
      candidates[nextFocus(event.key, at, candidates.length)]?.focus();
    };
    // No focus mark may be left over for the next time the popover opens.
    const onBlur = () => {
      if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    };
    document.addEventListener('keydown', onKey);
    window.addEventListener('blur', onBlur);
    return () => {
      document.removeEventListener('keydown', onKey);
      window.removeEventListener('blur', onBlur);
    };
  }, [reset]);

  return (
    <Box ref={main} component="main" data-window="tray" data-direction={direction} sx={{ maxHeight: '100vh', overflowY: 'auto' }}>
      <Box ref={measured} sx={{ p: 1.5, position: 'relative' }}>
        <Typography variant="h5" component="h1" sx={visuallyHidden}>
          {t('windows.tray.title')}
        </Typography>
        {snapshot ? <TrayLayout snapshot={snapshot} actions={actions} /> : null}
      </Box>
    </Box>
  );
}
