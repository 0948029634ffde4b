import { useEffect, useState, type MouseEvent } from 'react';
import Box from '@mui/material/Box';
import IconButton from '@mui/material/IconButton';
import Tooltip from '@mui/material/Tooltip';
import Typography from '@mui/material/Typography';
import { useTheme } from '@mui/material/styles';
import { useTranslation } from 'react-i18next';
import { dragOwnWindow, fireCommand } from '../../bridge/bridge';
import { useFitToContent } from '../../bridge/hooks';
import type { AppSnapshot, RecordingStatus } from '../../bridge/types';
import { useTrayActionState } from '../../components/actionState';
import { formatElapsed } from '../../components/clock';
import { Icon } from '../../components/Icon';
import type { IconName } from '../../components/icons';
import { RecordingMark } from '../../components/RecordingMark';
import { WindowFrame } from '../../components/WindowFrame';
import { ConsentCopyAction, DiscardAction, PrivateAction } from '../../components/RecordingRows';
import { fontWeight, radiusPx, strokeWidth } from '../../theme';

// The closed pill is exactly the window's 40 px start height: its 4 px padding and hairline edge
// above and below leave 30 px for the buttons.
const PILL_HEIGHT = 40;
const PILL_PAD = 4;
const PILL_BUTTON = PILL_HEIGHT - 2 * (PILL_PAD + strokeWidth.hairline);

// A tooltip above or below a button would leave the closed 40 px window or cover the menu's first
// row: it opens beside the button instead, towards the clock, and lets the pointer through to
// the buttons it lies over.
function PillButton({ icon, label, onClick, expanded }: { icon: IconName; label: string; onClick: () => void; expanded?: boolean }) {
  const { direction } = useTheme();
  return (
    <Tooltip
      title={label}
      disableInteractive
      placement={direction === 'rtl' ? 'right' : 'left'}
      slotProps={{ tooltip: { sx: { '--_spacing': `${PILL_PAD}px` } } }}
    >
      <IconButton aria-label={label} aria-expanded={expanded} onClick={onClick} sx={{ width: PILL_BUTTON, height: PILL_BUTTON }}>
        <Icon name={icon} size="md" />
      </IconButton>
    </Tooltip>
  );
}

// A press on the pill drags the window, except on its buttons, which keep their clicks.
function startDrag(event: MouseEvent<HTMLElement>) {
  if (event.target instanceof Element && event.target.closest('button')) return;
  dragOwnWindow().catch((error: unknown) => {
    console.error('the badge could not be dragged', error);
  });
}

export function RecordingBadge({ snapshot }: { snapshot: AppSnapshot | undefined }) {
  const { t } = useTranslation();
  const status = snapshot?.status.kind === 'recording' ? (snapshot.status as RecordingStatus) : undefined;
  const actions = useTrayActionState(snapshot?.status.kind);
  const { setConfirmingDiscard } = actions;
  const [menuOpen, setMenuOpen] = useState(false);
  const measured = useFitToContent<HTMLDivElement>('fit_badge');

  const recording = status !== undefined;
  useEffect(() => {
    if (!recording) setMenuOpen(false);
  }, [recording]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      setMenuOpen(false);
      setConfirmingDiscard(false);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [setConfirmingDiscard]);

  const toggleMenu = () => {
    setConfirmingDiscard(false);
    setMenuOpen((open) => !open);
  };

  return (
    <WindowFrame label="badge" titleKey="windows.badge.title" hiddenTitle fill>
      <Box ref={measured}>
        {status ? (
          <>
            <Box
              onMouseDown={startDrag}
              sx={(theme) => ({
                ...theme.layers.overlay,
                display: 'flex',
                alignItems: 'center',
                gap: 1,
                py: `${PILL_PAD}px`,
                px: 1.5,
                cursor: 'grab',
                userSelect: 'none',
                borderRadius: radiusPx.pill,
              })}
            >
              <RecordingMark paused={status.paused} />
              <Typography
                variant="body2"
                sx={{ fontWeight: fontWeight.semibold, fontVariantNumeric: 'tabular-nums', paddingInlineStart: '2px', flexGrow: 1, minWidth: 0 }}
              >
                {formatElapsed(status.elapsedSec)}
              </Typography>
              <Box sx={{ display: 'flex', flexShrink: 0 }}>
                {status.paused ? (
                  <PillButton icon="play" label={t('tray.actions.resume')} onClick={() => fireCommand('resume_recording')} />
                ) : (
                  <PillButton icon="pause" label={t('tray.actions.pause')} onClick={() => fireCommand('pause_recording')} />
                )}
                <PillButton icon="stop" label={t('tray.actions.stop')} onClick={() => fireCommand('stop_recording')} />
                <PillButton icon="down" label={t('badge.more')} expanded={menuOpen} onClick={toggleMenu} />
              </Box>
            </Box>
            {menuOpen ? (
              <Box role="group" aria-label={t('badge.more')} sx={{ mt: 1 }}>
                {actions.confirmingDiscard ? null : (
                  <>
                    <PrivateAction status={status} privateAllowed={snapshot?.privateAllowed ?? true} />
                    <ConsentCopyAction actions={actions} line={snapshot?.consentLine} />
                  </>
                )}
                <DiscardAction actions={actions} />
              </Box>
            ) : null}
          </>
        ) : null}
      </Box>
    </WindowFrame>
  );
}
